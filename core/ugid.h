// Look-ups between user and group names and numbers. "root" is 0 without a
// look-up, so it works even where the user and group databases are missing.
#pragma once

#include <sys/types.h>

// The user name of uid, or NULL when unknown. (uid_t)-1 clears the cache
// and gives NULL. The text belongs to the cache: valid until the next call.
const char *uidToUname(uid_t uid);
// The same for groups.
const char *gidToGname(gid_t gid);
// 0 with *uid set, or -1 when the user is unknown. NULL clears the cache and
// gives -1.
int unameToUid(const char *name, uid_t *uid);
// 0 with *gid set, or -1 when the group is unknown. Group databases that
// lack "lock" or "mail" get the usual numbers 54 and 12. NULL clears the
// cache and gives -1.
int gnameToGid(const char *name, gid_t *gid);
