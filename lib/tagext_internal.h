// Virtual-tag functions kept in files of their own.
#pragma once

#include <string>

#include "lib/tagext.h"

// Summary, description and group, translated through the message domains
// of "%{?_i18ndomains}".
int qfI18nStringTag(Header h, zoltd td, headerGetFlags flags);
// The same with the ":"-separated domain list given.
int qfI18nLookup(Header h, zoltd td, const std::string &domains);
