// Running the exec definition found on the command line, once the input
// has been parsed: its program gets the normalised options and operands.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/nurk/nurk_internal.h"
#include "platform/zolsys.h"
#include "platform/zolsys_exec.h"

namespace {

// The first directory of PATH holding an executable program of that name;
// the search stops at the first empty entry.
bool searchPath(const char *program, std::string &out) {
    const char *path = getenv("PATH");
    if (!path)
        return false;
    std::string all = path;
    size_t start = 0;
    while (start <= all.size()) {
        size_t colon = all.find(':', start);
        std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos
                                                                        : colon - start);
        if (dir.empty())
            return false;
        std::string candidate = dir + "/" + program;
        if (zolsysAccess(candidate.c_str(), X_OK) == 0) {
            out = candidate;
            return true;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return false;
}

} // namespace

int nurkExecCommand(nurkContext con) {
    if (con->doExec < 0 || static_cast<size_t>(con->doExec) >= con->execs.size())
        return -1;
    const nurkItem &item = con->execs[static_cast<size_t>(con->doExec)];
    con->doExec = -1;
    if (item.argc < 1 || !item.argv || !item.argv[0])
        return NURK_ERROR_NOARG;
    const char *program = item.argv[0];
    std::string path;
    if (strchr(program, '/')) {
        if (!con->execAbsolute)
            return NURK_ERROR_NOARG;
        path = program;
    } else if (con->execPath) {
        path = std::string(con->execPath) + "/" + program;
    } else if (!searchPath(program, path)) {
        return NURK_ERROR_NOARG;
    }

    std::vector<char *> argv;
    argv.push_back(path.data());
    for (int i = 1; i < item.argc; i++)
        argv.push_back(const_cast<char *>(item.argv[i]));
    for (char *w : con->finalArgv)
        if (w)
            argv.push_back(w);
    for (size_t i = con->nextOperand; i < con->operands.size(); i++)
        if (con->operands[i])
            argv.push_back(con->operands[i]);
    argv.push_back(nullptr);

    // Output written so far must not be lost with the process image.
    fflush(stdout);
    fflush(stderr);
    zolsysExecv(path.c_str(), argv.data());
    return NURK_ERROR_ERRNO;
}
