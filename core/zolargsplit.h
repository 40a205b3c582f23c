// Argument strings: shell-style splitting into an argument vector, vector
// copies in one allocation, and configuration lines turned into an option
// string. The option parser and the rest of the core library (globbing,
// URL helpers) both split words, so these live below the parser; the error
// codes are the parser's, shared with it.
#pragma once

#include <cstdio>

enum nurkError {
    NURK_ERROR_NOARG = -10,
    NURK_ERROR_BADOPT = -11,
    NURK_ERROR_OPTSTOODEEP = -13,
    NURK_ERROR_BADQUOTE = -15,
    NURK_ERROR_ERRNO = -16,
    NURK_ERROR_BADNUMBER = -17,
    NURK_ERROR_OVERFLOW = -18,
    NURK_ERROR_BADOPERATION = -19,
    NURK_ERROR_NULLARG = -20,
    NURK_ERROR_MALLOC = -21,
    NURK_ERROR_BADCONFIG = -22,
};

// Vectors made by nurkCopyArgv are one allocation: free them with one
// zolFree.
int nurkSplitArgString(const char *s, int *argcp, const char ***argvp);
int nurkCopyArgv(int argc, const char *const *argv, int *argcp, const char ***argvp);
int nurkConfigToArgString(FILE *fp, char **argstrp);
