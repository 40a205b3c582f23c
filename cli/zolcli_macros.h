// The front end's links to the configuration, the macro engine and the tag
// table: what the information options and "--define" call.
#pragma once

#include <cstdio>

// Reads the zolrc and macro files; 0 or -1.
int zolcliReadConfiguration(const char *rcfiles);
// Defines "NAME BODY" in the global macro context, and with
// alsoCommandLine in the command-line context too.
void zolcliDefine(const char *text, bool alsoCommandLine);
// Prints the expansion of a text and a newline.
void zolcliEval(const char *text, FILE *fp);
void zolcliShowRC(FILE *fp);
void zolcliPrintQueryTags(FILE *fp);
// Frees the macro contexts and the configuration at shut-down.
void zolcliFreeConfiguration();
// The numeric value of a macro expression ("%{_excludedocs}"), 0 when the
// macro engine is not built in.
int zolcliExpandNumeric(const char *text);
