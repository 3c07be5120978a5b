// Autoclearing loop attachment shared by the sandbox's init and the tests' block devices.
#include "loop_attach.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace appliance {

namespace {

int Fail(const std::string &what) {
    // Callers write return Fail(...), so it must run before anything else changes errno.
    fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(), strerror(errno));
    return -1;
}

}  // namespace

int AttachAutoclear(const std::string &image, dev_t *device) {
    int imageFd = open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (imageFd < 0) {
        return Fail("open " + image);
    }
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        close(imageFd);
        return Fail("open /dev/loop-control");
    }
    int loopFd = -1;
    // Parallel sandboxes may race for the same free number: retry with the next one.
    for (int attempt = 0; attempt < 64 && loopFd < 0; ++attempt) {
        // Another sandbox may take the free number before LOOP_CONFIGURE; the configure then fails
        // and the loop asks again, at most 64 times.
        int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            Fail("LOOP_CTL_GET_FREE");
            break;
        }
        std::string path = "/dev/loop" + std::to_string(number);
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        loop_config config{};
        config.fd = static_cast<__u32>(imageFd);
        // One LOOP_CONFIGURE call binds the image and sets autoclear together.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            struct stat st {};
            fstat(fd, &st);
            *device = st.st_rdev;
            loopFd = fd;
        } else {
            close(fd);
        }
    }
    close(control);
    // The loop device keeps its own reference to the backing file, so the image descriptor is
    // closed either way.
    close(imageFd);
    if (loopFd < 0) {
        // EBUSY gives the message a cause when all attempts ran out.
        errno = EBUSY;
        return Fail("no loop device for " + image);
    }
    return loopFd;
}

}  // namespace appliance
