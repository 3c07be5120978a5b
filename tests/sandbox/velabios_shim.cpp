// Preload shim standing in for the hardware driver behind /dev/velabios, which this machine's
// kernel lacks. The sandbox makes /dev/velabios a character node without a driver and preloads
// this shim into everything it runs; the shim answers the driver's two requests on descriptors of
// that node (opened read-write, as the driver demands) and passes every other ioctl on:
//
//   0xC0044BDA  platform query: returns the number in /run/appliance/velabios/platform (seeded
//               from the profile); fails with ENODEV when that file holds none.
//   0xC0904B01  hardware command: appends the 144-byte record to /run/appliance/velabios/commands
//               and returns the number in /run/appliance/velabios/command-result (0 without it).
//               A null record fails with EFAULT, as the kernel's copy would.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned long kCommandRequest = 0xC0904B01UL;
constexpr unsigned long kPlatformRequest = 0xC0044BDAUL;
constexpr size_t kCommandRecordSize = 144;
constexpr char kDevice[] = "/dev/velabios";
constexpr char kPlatformFile[] = "/run/appliance/velabios/platform";
constexpr char kCommandsFile[] = "/run/appliance/velabios/commands";
constexpr char kCommandResultFile[] = "/run/appliance/velabios/command-result";

using IoctlFn = int (*)(int, unsigned long, ...);

IoctlFn RealIoctl() {
    static IoctlFn real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

bool IsDriverDescriptor(int fd) {
    char link[64];
    char target[sizeof(kDevice) + 1];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof(target));
    return length == static_cast<ssize_t>(strlen(kDevice)) && memcmp(target, kDevice, length) == 0;
}

// The number held by `path`; false when it holds none.
bool ReadNumber(const char *path, long *number) {
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        return false;
    }
    bool ok = fscanf(file, "%ld", number) == 1;
    fclose(file);
    return ok;
}

int Fail(int error) {
    errno = error;
    return -1;
}

int AnswerPlatform() {
    long number = 0;
    return ReadNumber(kPlatformFile, &number) ? static_cast<int>(number) : Fail(ENODEV);
}

int AnswerCommand(const void *record) {
    if (record == nullptr) {
        return Fail(EFAULT);
    }
    int fd = open(kCommandsFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Fail(EIO);
    }
    ssize_t written = write(fd, record, kCommandRecordSize);
    close(fd);
    if (written != static_cast<ssize_t>(kCommandRecordSize)) {
        return Fail(EIO);
    }
    long result = 0;
    return ReadNumber(kCommandResultFile, &result) ? static_cast<int>(result) : 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if ((request == kCommandRequest || request == kPlatformRequest) && IsDriverDescriptor(fd)) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) {
            return Fail(EBADF);
        }
        return request == kPlatformRequest ? AnswerPlatform() : AnswerCommand(argument);
    }
    IoctlFn real = RealIoctl();
    return real != nullptr ? real(fd, request, argument) : Fail(ENOSYS);
}
