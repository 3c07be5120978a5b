// Storage fixtures for tests inside the appliance sandbox: real mounts of tmpfs and of small file
// system images, block device nodes over autoclearing loop devices, the volume table of the
// storage service, the partition-lister stand-in, and files restored after a test. Every fixture
// undoes what it did when it is destroyed, also when the test failed half-way.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Runs `command` through /bin/sh; returns its exit status, -1 when it did not exit normally.
int RunShell(const std::string &command);

// Makes an image file of `bytes` bytes at `path`; with a file system type ("ext2", "ext4") it is
// formatted, and filled from the directory `content` when one is given. Returns whether it worked.
bool MakeImage(const std::string &path, off_t bytes, const std::string &fsType = "",
               const std::string &content = "");

// A file system mounted at a directory (created with its missing parents, which are removed again)
// for the life of the object.
class ScopedMount {
  public:
    // A tmpfs of `kib` KiB; with no data on it, exactly `kib` KiB are available.
    static std::unique_ptr<ScopedMount> Tmpfs(const std::string &mountPoint, unsigned long kib,
                                              const std::string &options = "");
    // A ramfs, whose statfs magic the file-system table does not know.
    static std::unique_ptr<ScopedMount> Ramfs(const std::string &mountPoint);
    // An image of `mib` MiB formatted with `fsType`, mounted with "mount -o loop[,options]".
    static std::unique_ptr<ScopedMount> Image(const std::string &mountPoint,
                                              const std::string &fsType, unsigned mib,
                                              const std::string &options = "");
    ~ScopedMount();
    ScopedMount(const ScopedMount &) = delete;
    ScopedMount &operator=(const ScopedMount &) = delete;

    const std::string &path() const { return mountPoint_; }
    bool mounted() const { return mounted_; }

  private:
    ScopedMount(std::string mountPoint, std::string image);
    bool Mount(const std::string &command);

    std::string mountPoint_;
    std::string image_;
    std::string createdTop_;  // the highest directory made for the mount point, if any
    bool mounted_ = false;
};

// Unmounts `path` (lazily when busy) as long as something is mounted there.
void UnmountAll(const std::string &path);
// Whether /proc/mounts lists `path` as a mount point.
bool IsMountPoint(const std::string &path);

// A block device node (such as "/dev/md0") over an image of `bytes` bytes attached to a loop
// device with autoclear set: the loop device goes away once this object and every mount of it are
// gone. With a file system type the image is formatted and filled from `content`. A node that was
// there before (the sandbox's boot partitions) is put back when the object goes.
class ScopedBlockDevice {
  public:
    ScopedBlockDevice(std::string node, off_t bytes, const std::string &fsType = "",
                      const std::string &content = "");
    // The node over the existing image `image`, which stays when the object goes.
    static std::unique_ptr<ScopedBlockDevice> OverImage(std::string node, const std::string &image);
    ~ScopedBlockDevice();
    ScopedBlockDevice(const ScopedBlockDevice &) = delete;
    ScopedBlockDevice &operator=(const ScopedBlockDevice &) = delete;

    bool ok() const { return loopFd_ >= 0; }
    const std::string &node() const { return node_; }
    // Lets go of the loop device (the node goes, or the earlier one is back) and waits until it
    // has let go of its image: false when it still holds it after a few seconds, because
    // something (a mount) still uses it.
    bool Detach();

  private:
    ScopedBlockDevice(std::string node, std::string image, bool ownsImage);
    void Attach();
    void Release();

    std::string node_;
    std::string image_;
    bool ownsImage_ = true;
    int loopFd_ = -1;
    dev_t device_ = 0;
    std::optional<dev_t> earlierNode_;  // the device of the node that stood there before
};

// Keeps the content (or the absence) of a file and puts it back when destroyed.
class ScopedFileRestore {
  public:
    explicit ScopedFileRestore(std::string path);
    ~ScopedFileRestore();
    ScopedFileRestore(const ScopedFileRestore &) = delete;
    ScopedFileRestore &operator=(const ScopedFileRestore &) = delete;

  private:
    std::string path_;
    std::optional<std::string> content_;
};

// The storage service's volume table.
inline constexpr char kVolumeTable[] = "/run/velastorage/volumetab";
// Writes the volume table with `rows` as its lines.
void WriteVolumeTable(const std::vector<std::string> &rows);
void RemoveVolumeTable();

// The partition-lister stand-in installed as /sbin/sfdisk for the life of the object.
class ScopedSfdisk {
  public:
    ScopedSfdisk();
    ~ScopedSfdisk();
    ScopedSfdisk(const ScopedSfdisk &) = delete;
    ScopedSfdisk &operator=(const ScopedSfdisk &) = delete;

    bool ok() const { return installed_; }
    // What "sfdisk -l -uS -N<number> /dev/<disk>" prints; `output` is written as given.
    void SetOutput(const std::string &disk, int number, const std::string &output);
    // No output at all for that partition.
    void RemoveOutput(const std::string &disk, int number);
    // The argument lines of every call so far.
    std::vector<std::string> Calls() const;

  private:
    std::optional<std::string> original_;
    bool installed_ = false;
};

}  // namespace testing_support
