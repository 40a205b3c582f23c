/*
 * Calls ftok on the mapped path; the temporary string outlives the call.
 */
#include "platform/zolsys_ipc.h"

#include <sys/ipc.h>

#include "platform/zolsys.h"

key_t zolsysFtok(const char *path, int projectId) {
    return ::ftok(zolsysMapPath(path).c_str(), projectId);
}
