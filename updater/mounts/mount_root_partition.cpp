// MountRootPartition: the installed system's root partition mounted at "/tmpRoot", unless that
// device is mounted there already. The file-system record is released on every path. A dry run
// mounts it read-only, and without replaying a journal, so that nothing on the disk changes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "updater/common/shell_status.h"
#include "updater/mounts/fs_info.h"
#include "updater/mounts/tmp_root_mount.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "updater";

// Where the ext2/ext3/ext4 superblock lies on the device, and the fields read from it.
constexpr off_t kExtSuperblockOffset = 1024;
constexpr size_t kExtMagicOffset = 0x38;
constexpr size_t kExtFeatureCompatOffset = 0x5C;
constexpr uint16_t kExtMagic = 0xEF53;
constexpr uint32_t kExtHasJournal = 0x0004;

// Whether `device` holds an ext3/ext4 file system with a journal. Even a read-only mount of one
// replays (writes) a journal left unfinished, unless it is told not to load it ("noload").
bool HasExtJournal(const char *device) {
    const vela::UniqueFd fd(open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    unsigned char block[kExtFeatureCompatOffset + 4];
    if (!fd || pread(fd.get(), block, sizeof(block), kExtSuperblockOffset) !=
                   static_cast<ssize_t>(sizeof(block))) {
        return false;
    }
    const uint16_t magic =
        static_cast<uint16_t>(block[kExtMagicOffset] | block[kExtMagicOffset + 1] << 8);
    const unsigned char *compat = block + kExtFeatureCompatOffset;
    const uint32_t features =
        static_cast<uint32_t>(compat[0]) | static_cast<uint32_t>(compat[1]) << 8 |
        static_cast<uint32_t>(compat[2]) << 16 | static_cast<uint32_t>(compat[3]) << 24;
    return magic == kExtMagic && (features & kExtHasJournal) != 0;
}

// The mount options of the command: none for an update; read-only for a dry run, and without
// loading a journal where there is one.
std::string MountOptions(const char *device, bool readOnly) {
    if (!readOnly) {
        return "";
    }
    return HasExtJournal(device) ? " -o ro,noload" : " -o ro";
}

}  // namespace

namespace updater {

int MountRootPartitionAt(const char *szDevPath, bool *mountedHere, bool readOnly) {
    *mountedHere = false;
    if (szDevPath == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    const std::string mountPoint = vela::ShellQuote(kTmpRootPath);
    int status = ShellExitStatus(std::string(vela::program::kMkdir) + " -p " + mountPoint +
                                 " > /dev/null 2>&1");
    if (status != 0) {
        VLOG(LOG_ERR, "fail to make directory :%s", kTmpRootPath);
        return status;
    }
    UniqueFsInfo info;
    const int found = FSInfoGet(kTmpRootPath, UniqueFsInfo::Receiver(info).get());
    const bool mountedAlready = found > 0 && info && strcmp(info.get()->szDevice, szDevPath) == 0;
    info.reset();
    if (mountedAlready) {
        VLOG(LOG_ERR, "already mounted. dev=%s, path=%s", szDevPath, kTmpRootPath);
        return 0;
    }
    status =
        ShellExitStatus(std::string(vela::program::kMount) + MountOptions(szDevPath, readOnly) +
                        " " + vela::ShellQuote(szDevPath) + " " + mountPoint);
    if (status != 0) {
        VLOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevPath, kTmpRootPath);
        return status;
    }
    *mountedHere = true;
    return 0;
}

}  // namespace updater

int MountRootPartition(const char *szDevPath) {
    bool mountedHere = false;
    return updater::MountRootPartitionAt(szDevPath, &mountedHere, false);
}
