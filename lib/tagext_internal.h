// Virtual-tag functions kept in files of their own.
#pragma once

#include <string>

#include "lib/tagext.h"

// Summary, description and group, translated through the message domains
// of "%{?_i18ndomains}".
int qfI18nStringTag(Header h, zoltd td, headerGetFlags flags);
// The same with the ":"-separated domain list given.
int qfI18nLookup(Header h, zoltd td, const std::string &domains);

// Per file, the texts of the provides (ZOLTAG_FILEPROVIDE) or requirements
// (ZOLTAG_FILEREQUIRE) that the file's dependency entries name, joined by
// " " ("" for a file without any).
int qfFileProvideTag(Header h, zoltd td, headerGetFlags flags);
int qfFileRequireTag(Header h, zoltd td, headerGetFlags flags);

// The mounted file systems (ZOLTAG_FSNAMES, owned by the file-system
// table) and the sum of the package's file sizes on each (ZOLTAG_FSSIZES).
int qfFsNamesTag(Header h, zoltd td, headerGetFlags flags);
int qfFsSizesTag(Header h, zoltd td, headerGetFlags flags);

// The class text of every file ("" for a file without one).
int qfFileClassTag(Header h, zoltd td, headerGetFlags flags);
