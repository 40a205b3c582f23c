// Query formats: expanding a printf-like template against a header, and
// the output formats that render one element of a tag-data container.
#pragma once

#include "lib/header.h"
#include "lib/zoltd.h"

// An output format: renders the current element of td (element 0 before
// iteration starts). width is "%" followed by the flags, width and
// precision that the query format gave ("%" alone for none). Returns a
// text allocated with zolMalloc; never NULL. Formats never fail: a value
// of a class a format does not take gives a fixed text.
typedef char *(*headerFormatFunction)(zoltd td, const char *width);

struct headerFormatEntry {
    int number;
    const char *name;
    headerFormatFunction func;
};

// The format table, ended by the row with number -1.
extern const headerFormatEntry headerFormats[];

// Byte-wise look-up by keyword; NULL when unknown.
headerFormatFunction headerFormatByName(const char *name);
// Look-up by number: 0 is "string"; other numbers take their first row.
headerFormatFunction headerFormatByNumber(int number);

// Expands fmt against h. Returns the text (caller frees with zolFree), or
// NULL with the translated error text in *errmsg when errmsg is given.
char *headerFormat(Header h, const char *fmt, const char **errmsg);
