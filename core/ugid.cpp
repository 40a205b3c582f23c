#include "core/ugid.h"

#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>

// Number-to-name look-ups keep the last answer: the verify output asks for the
// same owner for file after file. Name-to-number look-ups are not cached, so
// they always equal a fresh look-up.

namespace {

struct NameCache {
    bool valid = false;
    unsigned long id = 0;
    std::string name;
};

NameCache userCache;
NameCache groupCache;

} // namespace


const char *uidToUname(uid_t uid) {
    if (uid == static_cast<uid_t>(-1)) {
        userCache = NameCache();
        return nullptr;
    }
    if (uid == 0)
        return "root";
    if (userCache.valid && userCache.id == uid)
        return userCache.name.c_str();
    struct passwd *pw = getpwuid(uid);
    if (!pw || !pw->pw_name)
        return nullptr;
    userCache.valid = true;
    userCache.id = uid;
    userCache.name = pw->pw_name;
    return userCache.name.c_str();
}

const char *gidToGname(gid_t gid) {
    if (gid == static_cast<gid_t>(-1)) {
        groupCache = NameCache();
        return nullptr;
    }
    if (gid == 0)
        return "root";
    if (groupCache.valid && groupCache.id == gid)
        return groupCache.name.c_str();
    struct group *gr = getgrgid(gid);
    if (!gr || !gr->gr_name)
        return nullptr;
    groupCache.valid = true;
    groupCache.id = gid;
    groupCache.name = gr->gr_name;
    return groupCache.name.c_str();
}

namespace {

// Looks a name up, and when it is not found rewinds the database (one left
// open by an earlier enumeration may be positioned past the entry) and asks
// once more.
bool lookUpUser(const char *name, uid_t *out) {
    if (struct passwd *pw = getpwnam(name)) {
        *out = pw->pw_uid;
        return true;
    }
    setpwent();
    struct passwd *pw = getpwnam(name);
    if (pw)
        *out = pw->pw_uid;
    endpwent();
    return pw != nullptr;
}

bool lookUpGroup(const char *name, gid_t *out) {
    if (struct group *gr = getgrnam(name)) {
        *out = gr->gr_gid;
        return true;
    }
    setgrent();
    struct group *gr = getgrnam(name);
    if (gr)
        *out = gr->gr_gid;
    endgrent();
    return gr != nullptr;
}

} // namespace

int unameToUid(const char *name, uid_t *uid) {
    if (!name)
        return -1;
    uid_t found = 0;
    if (std::strcmp(name, "root") != 0 && !lookUpUser(name, &found))
        return -1;
    if (uid)
        *uid = found;
    return 0;
}

int gnameToGid(const char *name, gid_t *gid) {
    if (!name)
        return -1;
    gid_t found = 0;
    if (std::strcmp(name, "root") != 0 && !lookUpGroup(name, &found)) {
        // Group databases that predate these groups.
        if (std::strcmp(name, "lock") == 0)
            found = 54;
        else if (std::strcmp(name, "mail") == 0)
            found = 12;
        else
            return -1;
    }
    if (gid)
        *gid = found;
    return 0;
}
