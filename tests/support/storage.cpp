// Storage fixtures: mounts, loop-backed block devices, the volume table, the sfdisk stand-in.
#include "support/storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "sandbox/loop_attach.h"
#include "support/appliance.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace testing_support {

namespace fs = std::filesystem;
using vela::ShellQuote;

namespace {

constexpr const char *kSfdiskPath = vela::program::kSfdisk;
constexpr char kSfdiskState[] = "/run/appliance/sfdisk";

// A fresh image path under /tmp (the sandbox's own tmpfs).
std::string NewImagePath() {
    // mkstemp fills in the X's and creates the file. The descriptor is closed and the empty file
    // is left for MakeImage to size. An empty result means failure, and every caller checks for
    // it.
    char pattern[] = "/tmp/image.XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) {
        return "";
    }
    close(fd);
    return pattern;
}

}  // namespace

int RunShell(const std::string &command) {
    // Returns -1 when the shell cannot run or is ended by a signal, and otherwise the command's
    // exit status.
    int status = system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool MakeImage(const std::string &path, off_t bytes, const std::string &fsType,
               const std::string &content) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // O_TRUNC drops any earlier content, then ftruncate makes a sparse file of exactly `bytes`.
    bool sized = ftruncate(fd, bytes) == 0;
    close(fd);
    if (!sized) {
        return false;
    }
    // An empty fsType leaves a raw, zero-filled image.
    if (fsType.empty()) {
        return true;
    }
    // Appended piece by piece: GCC 12 misreads `" " + std::string` inlined here (-Wrestrict).
    std::string command = "mkfs." + fsType + " -q -F";
    // -d fills the new file system from the directory `content`. -F lets mkfs work on a regular
    // file.
    if (!content.empty()) {
        command.append(" -d ").append(ShellQuote(content));
    }
    command.append(" ").append(ShellQuote(path)).append(" >/dev/null 2>&1");
    // mkfs output is discarded, and only its exit status counts.
    return RunShell(command) == 0;
}

bool IsMountPoint(const std::string &path) {
    std::istringstream mounts(ReadFile("/proc/mounts"));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string source, target;
        // The second field of each /proc/mounts line is the mount directory. It must equal `path`
        // exactly, so a trailing slash does not match.
        fields >> source >> target;
        if (target == path) {
            return true;
        }
    }
    return false;
}

void UnmountAll(const std::string &path) {
    // Each pass removes the topmost of the mounts stacked on `path`, lazily when it is busy. 16
    // passes bound a path that keeps reporting a mount.
    for (int attempt = 0; attempt < 16 && IsMountPoint(path); ++attempt) {
        if (umount2(path.c_str(), 0) != 0) {
            umount2(path.c_str(), MNT_DETACH);
        }
    }
}

ScopedMount::ScopedMount(std::string mountPoint, std::string image)
    : mountPoint_(std::move(mountPoint)), image_(std::move(image)) {
    std::error_code error;
    fs::path top;
    // Finds the highest missing directory from mountPoint_ upward. createdTop_ is set only when
    // create_directories made them now, so the destructor leaves alone directories that were
    // already there.
    for (fs::path dir = mountPoint_; !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path()) {
        if (fs::exists(dir, error)) {
            break;
        }
        top = dir;
    }
    if (!top.empty() && fs::create_directories(mountPoint_, error)) {
        createdTop_ = top.string();
    }
}

bool ScopedMount::Mount(const std::string &command) {
    // Output is discarded, and a failed mount fails the test without stopping it. mounted_ decides
    // whether the destructor unmounts.
    mounted_ = RunShell(command + " >/dev/null 2>&1") == 0;
    if (!mounted_) {
        ADD_FAILURE() << "cannot mount: " << command;
    }
    return mounted_;
}

std::unique_ptr<ScopedMount> ScopedMount::Tmpfs(const std::string &mountPoint, unsigned long kib,
                                                const std::string &options) {
    std::unique_ptr<ScopedMount> mount(new ScopedMount(mountPoint, ""));
    // For example, kib 512 with options "mode=0700" gives "size=512k,mode=0700".
    std::string all = "size=" + std::to_string(kib) + "k" + (options.empty() ? "" : "," + options);
    mount->Mount("mount -t tmpfs -o " + ShellQuote(all) + " tmpfs " + ShellQuote(mountPoint));
    return mount;
}

std::unique_ptr<ScopedMount> ScopedMount::Ramfs(const std::string &mountPoint) {
    std::unique_ptr<ScopedMount> mount(new ScopedMount(mountPoint, ""));
    mount->Mount("mount -t ramfs ramfs " + ShellQuote(mountPoint));
    return mount;
}

std::unique_ptr<ScopedMount> ScopedMount::Image(const std::string &mountPoint,
                                                const std::string &fsType, unsigned mib,
                                                const std::string &options) {
    // The image path is made before the mount. On failure the object is still returned, unmounted,
    // so its destructor removes what was made.
    std::unique_ptr<ScopedMount> mount(new ScopedMount(mountPoint, NewImagePath()));
    // mib is shifted into bytes: 8 MiB gives 8 << 20 = 8388608.
    if (mount->image_.empty() || !MakeImage(mount->image_, static_cast<off_t>(mib) << 20, fsType)) {
        ADD_FAILURE() << "cannot make a " << fsType << " image for " << mountPoint;
        return mount;
    }
    // "-o loop" attaches with autoclear: the loop device goes with the mount.
    std::string all = "loop" + (options.empty() ? "" : "," + options);
    mount->Mount("mount -t " + fsType + " -o " + ShellQuote(all) + " " + ShellQuote(mount->image_) +
                 " " + ShellQuote(mountPoint));
    return mount;
}

ScopedMount::~ScopedMount() {
    // Only the mount made here: another may be stacked below it.
    if (mounted_ && umount2(mountPoint_.c_str(), 0) != 0) {
        umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    if (!createdTop_.empty()) {
        // Removes the mount directory and its parents while each rmdir succeeds, stopping after
        // createdTop_. A directory still holding files stops the walk.
        for (fs::path dir = mountPoint_; rmdir(dir.c_str()) == 0 && dir != createdTop_;
             dir = dir.parent_path()) {
        }
    }
    if (!image_.empty()) {
        // Only Image gives image_ a path. Tmpfs and Ramfs mounts have none.
        unlink(image_.c_str());
    }
}

ScopedBlockDevice::ScopedBlockDevice(std::string node, off_t bytes, const std::string &fsType,
                                     const std::string &content)
    : node_(std::move(node)), image_(NewImagePath()) {
    // Nothing is attached when the image cannot be made.
    if (image_.empty() || !MakeImage(image_, bytes, fsType, content)) {
        ADD_FAILURE() << "cannot make the image of " << node_;
        return;
    }
    Attach();
}

ScopedBlockDevice::ScopedBlockDevice(std::string node, std::string image, bool ownsImage)
    : node_(std::move(node)), image_(std::move(image)), ownsImage_(ownsImage) {
    Attach();
}

std::unique_ptr<ScopedBlockDevice> ScopedBlockDevice::OverImage(std::string node,
                                                                const std::string &image) {
    // With ownsImage false, the caller's image outlives the device.
    return std::unique_ptr<ScopedBlockDevice>(new ScopedBlockDevice(std::move(node), image, false));
}

void ScopedBlockDevice::Attach() {
    // AttachAutoclear returns the loop device's descriptor and stores its device number in
    // device_. While open, the descriptor keeps the loop device in use.
    loopFd_ = appliance::AttachAutoclear(image_, &device_);
    if (loopFd_ < 0) {
        ADD_FAILURE() << "cannot attach the image of " << node_;
        return;
    }
    struct stat st {};
    // A block node already at node_ has its device number kept so Release can put it back. Other
    // kinds of entry are just removed.
    if (lstat(node_.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        earlierNode_ = st.st_rdev;
    }
    unlink(node_.c_str());
    // node_ is replaced with a node for the loop device. If that fails, the descriptor is closed
    // so nothing stays held.
    if (mknod(node_.c_str(), S_IFBLK | 0600, device_) != 0) {
        ADD_FAILURE() << "cannot make " << node_;
        close(loopFd_);
        loopFd_ = -1;
    }
}

void ScopedBlockDevice::Release() {
    // Release does its work once, and loopFd_ at -1 marks it done.
    if (loopFd_ < 0) {
        return;
    }
    unlink(node_.c_str());
    if (earlierNode_) {
        mknod(node_.c_str(), S_IFBLK | 0600, *earlierNode_);
    }
    close(loopFd_);
    loopFd_ = -1;
}

bool ScopedBlockDevice::Detach() {
    // A device that was never attached, with no device number, counts as already detached.
    if (loopFd_ < 0 && device_ == 0) {
        return true;
    }
    Release();
    // An autoclearing loop device lets go of its file once its last user is gone.
    const std::string backing = "/sys/dev/block/" + std::to_string(major(device_)) + ":" +
                                std::to_string(minor(device_)) + "/loop/backing_file";
    for (int tries = 0; tries < 500; ++tries) {
        if (!PathExists(backing)) {
            return true;
        }
        usleep(10 * 1000);
    }
    return false;
}

ScopedBlockDevice::~ScopedBlockDevice() {
    // The loop descriptor is released before the image is removed. An image given to OverImage is
    // kept.
    Release();
    if (ownsImage_ && !image_.empty()) {
        unlink(image_.c_str());
    }
}

ScopedFileRestore::ScopedFileRestore(std::string path) : path_(std::move(path)) {
    if (PathExists(path_)) {
        content_ = ReadFile(path_);
    }
}

ScopedFileRestore::~ScopedFileRestore() {
    if (content_) {
        // Removed first so that whatever now stands at path_ gives way. With no earlier content,
        // the path is only removed.
        RemoveTree(path_);
        WriteFile(path_, *content_);
    } else {
        RemoveTree(path_);
    }
}

void WriteVolumeTable(const std::vector<std::string> &rows) {
    std::error_code error;
    fs::create_directories(fs::path(kVolumeTable).parent_path(), error);
    std::string content;
    // Each row is ended with a newline. No rows give an empty table.
    for (const std::string &row : rows) {
        content += row + "\n";
    }
    WriteFile(kVolumeTable, content);
}

void RemoveVolumeTable() {
    RemoveTree(kVolumeTable);
}

ScopedSfdisk::ScopedSfdisk() {
    if (PathExists(kSfdiskPath)) {
        original_ = ReadFile(kSfdiskPath);
    }
    // Any earlier state is removed, so no outputs or calls from a previous run remain.
    RemoveTree(kSfdiskState);
    std::error_code error;
    fs::create_directories(kSfdiskState, error);
    fs::copy_file(std::string(APPLIANCE_SANDBOX_SOURCE_DIR) + "/sfdisk", kSfdiskPath,
                  fs::copy_options::overwrite_existing, error);
    installed_ = !error && chmod(kSfdiskPath, 0755) == 0;
    if (!installed_) {
        ADD_FAILURE() << "cannot install the sfdisk stand-in: " << error.message();
    }
}

ScopedSfdisk::~ScopedSfdisk() {
    RemoveTree(kSfdiskPath);
    if (original_) {
        WriteFile(kSfdiskPath, *original_);
        chmod(kSfdiskPath, 0755);
    }
    RemoveTree(kSfdiskState);
}

void ScopedSfdisk::SetOutput(const std::string &disk, int number, const std::string &output) {
    // The state file is named "<disk>-<number>": disk "sda" and number 2 give
    // /run/appliance/sfdisk/sda-2.
    WriteFile(std::string(kSfdiskState) + "/" + disk + "-" + std::to_string(number), output);
}

void ScopedSfdisk::RemoveOutput(const std::string &disk, int number) {
    RemoveTree(std::string(kSfdiskState) + "/" + disk + "-" + std::to_string(number));
}

std::vector<std::string> ScopedSfdisk::Calls() const {
    std::vector<std::string> calls;
    // One entry per line of the calls file. A last line without a newline still counts.
    std::istringstream in(ReadFile(std::string(kSfdiskState) + "/calls"));
    for (std::string line; std::getline(in, line);) {
        calls.push_back(line);
    }
    return calls;
}

}  // namespace testing_support
