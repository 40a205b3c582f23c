// The signing program's child process and the pass phrase read from the
// terminal: the process and terminal calls that signing needs.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// How a child that is handed a secret on a descriptor is started.
struct zolsysSecretChild {
    std::string program;           // run by this path (mapped), never looked up along PATH
    std::vector<std::string> argv; // its whole argument vector (argv[0] included)
    std::vector<std::pair<std::string, std::string>> setEnv; // set in the child
    std::vector<std::string> unsetEnv;                       // removed in the child
    bool nullStdin = false;  // standard input reopened on /dev/null
    bool nullStdout = false; // standard output reopened on /dev/null
    bool nullStderr = false; // standard error reopened on /dev/null
};

// The descriptor the child reads the secret from.
inline constexpr int ZOLSYS_SECRET_FD = 3;

// What became of one run.
struct zolsysSecretResult {
    int status = 0;     // wait status of the child
    int execErrno = 0;  // errno of the failed exec (the child then exits with 1), else 0
    int writeErrno = 0; // errno when the secret could not be written whole (EPIPE: the
                        // child closed its end), else 0
    int pipeErrno = 0;  // errno when no pipe could be made (nothing was started), else 0
};

// Starts the child with a pipe's read end as descriptor 3, writes the
// secret's len bytes to the pipe (SIGPIPE ignored meanwhile), closes it and
// waits for the child. Every other descriptor of this process stays out of
// the child. 0 with *result filled once the child was waited for; -1 with
// errno set when no pipe or child could be made.
int zolsysRunWithSecret(const zolsysSecretChild &child, const char *secret, size_t len,
                        zolsysSecretResult *result);

// Reads one line from the terminal ("/dev/tty", else standard input) with
// echo switched off, after writing prompt to it (to standard error without
// a terminal). At most size - 1 bytes are kept (the rest of a longer line
// is read and dropped), the newline is not; buf is NUL-terminated. The
// length (0 also at the end of input), or -1 on a read error.
ssize_t zolsysReadSecret(const char *prompt, char *buf, size_t size);

// Overwrites len bytes in a way the compiler keeps.
void zolsysWipe(void *p, size_t len);
