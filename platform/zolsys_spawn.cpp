#include "platform/zolsys_spawn.h"

#include <unistd.h>

#include "platform/zolsys.h"
#include "platform/zolsys_retry.h"

int zolsysSpawnWait(const std::vector<std::string> &argv) {
    if (argv.empty() || argv[0].empty())
        return -1;
    // Built before the fork: the child only execs or exits. A program named
    // by a "/@unixroot" path runs from the mapped path; its arguments are
    // passed as given.
    std::string program = zolsysMapPath(argv[0].c_str());
    std::vector<char *> av;
    for (const std::string &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execvp(program.c_str(), av.data());
        _exit(127);
    }
    int status = 0;
    if (zolsysWaitpid(pid, &status, 0) < 0)
        return -1;
    return status;
}
