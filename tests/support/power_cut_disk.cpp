// The power-cut file system run for a test.
#include "support/power_cut_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "support/appliance.h"
#include "support/storage.h"

namespace testing_support {

namespace {

// Read size for Load, 64 KiB. A run of zeros is skipped only when it fills a whole chunk read at
// once.
constexpr size_t kChunk = 64 * 1024;

// True when all `size` bytes are zero. An empty range also counts as all zero.
bool AllZero(const char *data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

PowerCutDisk::PowerCutDisk(std::string mountDir) : dir_(std::move(mountDir)) {
    std::filesystem::create_directories(dir_);
    const char *program = getenv("APPLIANCE_POWER_CUT_FS");
    if (program == nullptr) {
        ADD_FAILURE() << "no power-cut file system in this sandbox";
        return;
    }
    // The child runs the file system program with the mount directory as its only argument, and
    // _exit(127) ends it when exec fails. A failed fork leaves pid_ at -1, and the destructor then
    // does nothing.
    pid_ = fork();
    if (pid_ == 0) {
        execl(program, program, dir_.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The control file appears once the file system serves the directory, so it is polled every 10
    // ms, at most 500 times (about 5 s).
    for (int tries = 0; tries < 500 && !PathExists(ControlFile()); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mounted_ = PathExists(ControlFile());
    EXPECT_TRUE(mounted_) << "the power-cut file system did not start";
}

PowerCutDisk::~PowerCutDisk() {
    if (pid_ <= 0) {
        return;
    }
    // A busy mount is detached lazily, so the process can still end once its last user goes.
    if (umount2(dir_.c_str(), 0) != 0) {
        umount2(dir_.c_str(), MNT_DETACH);
    }
    // The file system ends once nothing uses it any more: a loop device still attached to one of
    // its files keeps it, and it is then ended (the loop device's requests fail).
    for (int tries = 0; waitpid(pid_, nullptr, WNOHANG) == 0; ++tries) {
        if (tries == 500) {
            ADD_FAILURE() << "the power-cut file system is still in use";
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    rmdir(dir_.c_str());
}

// The whole command goes in a single write. An unopenable control file or a short or failed write
// fails the test without stopping it.
void PowerCutDisk::Control(const std::string &command) {
    const int fd = open(ControlFile().c_str(), O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && write(fd, command.data(), command.size()) ==
                                     static_cast<ssize_t>(command.size());
    if (fd >= 0) {
        close(fd);
    }
    EXPECT_TRUE(done) << "the power-cut file system refused " << command;
}

void PowerCutDisk::Cut() {
    Control("cut\n");
}

void PowerCutDisk::PowerOn() {
    Control("on\n");
}

bool PowerCutDisk::PoweredOn() const {
    // The control file's text begins with the power state. Only text starting with "on " counts as
    // powered on.
    return ReadFile(ControlFile()).rfind("on ", 0) == 0;
}

long PowerCutDisk::Syncs() const {
    std::istringstream state(ReadFile(ControlFile()));
    std::string power;
    long syncs = -1;
    // Read as "<power> <syncs>". When the text has no second field, -1 is kept.
    state >> power >> syncs;
    return syncs;
}

bool PowerCutDisk::Load(const std::string &name, const std::string &image) {
    const std::string path = *this / name;
    // Any earlier file is removed first, so O_EXCL creates a fresh, empty one.
    unlink(path.c_str());
    const int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool done = in >= 0 && out >= 0;
    std::vector<char> chunk(kChunk);
    off_t at = 0;
    // Only what is not zeros is written: a new file reads as zeros.
    for (ssize_t n = 0; done && (n = read(in, chunk.data(), kChunk)) != 0; at += n) {
        done = n > 0 && (AllZero(chunk.data(), static_cast<size_t>(n)) ||
                         pwrite(out, chunk.data(), static_cast<size_t>(n), at) == n);
    }
    // Skipped trailing zero chunks write nothing, so the size is set here. A 128 KiB image whose
    // second chunk is zeros gets one 64 KiB write, then ftruncate to 131072. fsync makes it
    // durable on the power-cut file system.
    done = done && ftruncate(out, at) == 0 && fsync(out) == 0;
    if (in >= 0) {
        close(in);
    }
    if (out >= 0) {
        close(out);
    }
    EXPECT_TRUE(done) << "cannot load " << image << " as " << path;
    return done;
}

}  // namespace testing_support
