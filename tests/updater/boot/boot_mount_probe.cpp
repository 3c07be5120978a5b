// Test helper: opens the boot partition access for a device, prints "open <result>" and, when it
// was opened, "mounted <fstype>" for the boot mount directory, then closes it ("closed"). Tests
// run it with the mount shim preloaded, which only a new program can have.
//
// Usage: boot_mount_probe DEVICE
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/mounts/boot_lock.h"

namespace {

std::string MountedType(const std::string &dir) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    std::string type = "-";
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        fields >> id >> parent >> devno >> root >> point;
        const size_t dash = line.find(" - ");
        if (point == dir && dash != std::string::npos) {
            std::istringstream(line.substr(dash + 3)) >> type;
        }
    }
    return type;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    const int opened = VELABootPartitionAccess(argv[1], VELA_BOOT_ACCESS_OPEN);
    printf("open %d\n", opened);
    if (opened == 0) {
        printf("mounted %s\n", MountedType(vela::platform::kBootMountPoint).c_str());
        VELABootPartitionAccess(argv[1], VELA_BOOT_ACCESS_CLOSE);
        printf("closed\n");
    }
    return 0;
}
