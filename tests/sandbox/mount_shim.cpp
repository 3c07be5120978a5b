// Preload shim for the file systems this kernel lacks: every mount(2) call is appended as
// "<fstype> 0x<flags> <source> <target> <errno or 0>" to $APPLIANCE_MOUNT_LOG (a target given as a
// descriptor held open, "/proc/self/fd/N", is recorded as the path of what it holds), and a "vfat"
// mount is carried out as the file system named by $APPLIANCE_VFAT_AS when the kernel has no vfat.
// A test formats the stand-in partition with that file system (one the "ext2" attempt refuses) to
// show the ext2-then-vfat order, the flags of each attempt and a second attempt that succeeds.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using MountFn = int (*)(const char *, const char *, const char *, unsigned long, const void *);

bool KernelHasVfat() {
    FILE *list = fopen("/proc/filesystems", "re");
    if (list == nullptr) {
        return false;
    }
    char line[128];
    bool found = false;
    while (!found && fgets(line, sizeof(line), list) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        const char *name = strrchr(line, '\t');
        found = strcmp(name != nullptr ? name + 1 : line, "vfat") == 0;
    }
    fclose(list);
    return found;
}

void Record(const char *type, unsigned long flags, const char *source, const char *target,
            int error) {
    const char *path = getenv("APPLIANCE_MOUNT_LOG");
    if (path == nullptr) {
        return;
    }
    char held[512] = {};
    if (target != nullptr && strncmp(target, "/proc/self/fd/", 14) == 0 &&
        readlink(target, held, sizeof(held) - 1) > 0) {
        target = held;
    }
    char line[1024];
    const int length = snprintf(line, sizeof(line), "%s 0x%lx %s %s %d\n", type ? type : "-", flags,
                                source ? source : "-", target ? target : "-", error);
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && length > 0) {
        (void)!write(fd, line, static_cast<size_t>(length));
    }
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace

extern "C" int mount(const char *source, const char *target, const char *type, unsigned long flags,
                     const void *data) {
    static const MountFn real = reinterpret_cast<MountFn>(dlsym(RTLD_NEXT, "mount"));
    const char *standIn = getenv("APPLIANCE_VFAT_AS");
    const char *used = type;
    if (type != nullptr && strcmp(type, "vfat") == 0 && standIn != nullptr && !KernelHasVfat()) {
        used = standIn;
    }
    const int result = real(source, target, used, flags, data);
    const int error = result == 0 ? 0 : errno;
    Record(type, flags, source, target, error);
    errno = error;
    return result;
}
