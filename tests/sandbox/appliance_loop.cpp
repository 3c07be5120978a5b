// Sandbox init: attaches image files to loop devices that detach themselves once the last user
// is gone, makes block device nodes for them, runs a command, reaps every orphan, and exits with
// the command's status. As the first process of the sandbox's pid namespace its exit ends the
// sandbox, so the loop devices are released even when the command crashes or is killed.
//
// Usage: appliance_loop NODE=IMAGE... -- COMMAND [ARG...]
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loop_attach.h"

namespace {

int Fail(const std::string &what) {
    fprintf(stderr, "appliance_loop: %s: %s\n", what.c_str(), strerror(errno));
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> loopFds;
    int arg = 1;
    for (; arg < argc && strcmp(argv[arg], "--") != 0; ++arg) {
        std::string binding = argv[arg];
        size_t equals = binding.find('=');
        if (equals == std::string::npos) {
            fprintf(stderr, "appliance_loop: expected NODE=IMAGE, got %s\n", argv[arg]);
            return 125;
        }
        std::string node = binding.substr(0, equals);
        dev_t device = 0;
        int fd = appliance::AttachAutoclear(binding.substr(equals + 1), &device);
        if (fd < 0) {
            return 125;
        }
        loopFds.push_back(fd);
        unlink(node.c_str());
        if (mknod(node.c_str(), S_IFBLK | 0600, device) != 0) {
            Fail("mknod " + node);
            return 125;
        }
    }
    if (arg + 1 >= argc) {
        fprintf(stderr, "appliance_loop: no command\n");
        return 125;
    }
    pid_t child = fork();
    if (child < 0) {
        Fail("fork");
        return 125;
    }
    if (child == 0) {
        for (int fd : loopFds) {
            close(fd);
        }
        execv(argv[arg + 1], argv + arg + 1);
        Fail(std::string("exec ") + argv[arg + 1]);
        _exit(127);
    }
    int status = 0;
    for (;;) {
        int reaped = 0;
        pid_t pid = waitpid(-1, &reaped, 0);
        if (pid < 0 && errno == EINTR) {
            continue;
        }
        if (pid == child) {
            status = reaped;
            break;
        }
        if (pid < 0) {
            break;
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
