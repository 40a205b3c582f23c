// Virtual-tag functions kept in files of their own.
#pragma once

#include "lib/tagext.h"

// Summary, description and group, translated through the message domains
// of "%{?_i18ndomains}".
int qfI18nStringTag(Header h, zoltd td, headerGetFlags flags);
