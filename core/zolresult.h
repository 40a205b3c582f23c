// Result codes of package and signature operations.
#pragma once

enum zolRC_e {
    ZOLRC_OK = 0,
    ZOLRC_NOTFOUND = 1,
    ZOLRC_FAIL = 2,
    ZOLRC_NOTTRUSTED = 3,
    ZOLRC_NOKEY = 4,
};
typedef enum zolRC_e zolRC;
