// CheckSystemPartitionSize: whether the update's root archive, plus head room, fits on the system
// partition, measured on the RAID device or read from the first disk's partition table.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "updater/checks/package_size.h"
#include "vlib_file.h"
#include "vlib_log.h"
#include "vlib_platform.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "updater";

constexpr int64_t kHeadRoomKib = 10240;
// Partition 1 may grow into the space before partition 3 when partition 3 starts beyond this
// sector and partition 1 has one of the growable sizes.
constexpr uint64_t kGrowablePartition3Start = 1333331;
constexpr int64_t kGrowableSizes[] = {530082, 273042};
constexpr uint64_t kGrowableCapacityKib = 361431;

// Notes `text` in *detail when the caller asked for it.
void Tell(std::string *detail, const std::string &text) {
    if (detail != nullptr) {
        *detail = text;
    }
}

// Capacity of the RAID device in KiB; false, with the cause in *detail, when it cannot be
// measured.
bool RaidCapacity(uint64_t *capacityKib, std::string *detail) {
    const char *device = vela::platform::kSystemRaidDevice;
    vela::UniqueFd fd(open(device, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        VLOG(LOG_ERR, "Failed to open [%s]", device);
        Tell(detail, std::string("cannot open ") + device + ": " + strerror(error));
        return false;
    }
    uint64_t bytes = 0;
    if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
        const int error = errno;
        VLOG(LOG_ERR, "Failed to ioctl get size [BLKGETSIZE64]");
        Tell(detail, std::string("cannot measure ") + device + ": " + strerror(error));
        return false;
    }
    *capacityKib = bytes / 1024;
    return true;
}

bool Partition1Growable(int64_t partition1Sectors) {
    uint64_t start = 0;
    uint32_t type = 0;
    if (RCPartitionConfigs(3, vela::platform::kSystemDisk, &start, &type) < 0) {
        VLOG(LOG_ERR, "RCPartitionConfigs(/dev/sda3) failed");
        return false;
    }
    if (start <= kGrowablePartition3Start) {
        VLOG(LOG_ERR, "System Partition is not resizeable. (%llu)",
             static_cast<unsigned long long>(start));
        return false;
    }
    for (int64_t size : kGrowableSizes) {
        if (partition1Sectors == size) {
            return true;
        }
    }
    return false;
}

// Capacity of partition 1 of the first disk in KiB; false, with the cause in *detail, when it
// cannot be read.
bool DiskCapacity(uint64_t *capacityKib, std::string *detail) {
    uint64_t start = 0;
    uint32_t type = 0;
    const int64_t sectors = RCPartitionConfigs(1, vela::platform::kSystemDisk, &start, &type);
    if (sectors < 0) {
        VLOG(LOG_ERR, "RCPartitionConfigs(/dev/sda1) failed");
        Tell(detail, std::string("cannot read the size of partition 1 of ") +
                         vela::platform::kSystemDisk + " from the partition table");
        return false;
    }
    *capacityKib =
        Partition1Growable(sectors) ? kGrowableCapacityKib : static_cast<uint64_t>(sectors) / 2;
    return true;
}

}  // namespace

bool CheckSystemPartitionSize(int64_t extractSizeKib, std::string *detail) {
    if (!updater::ExtractSizeIsValid(extractSizeKib)) {
        VLOG(LOG_ERR, "Bad extract size %lld", static_cast<long long>(extractSizeKib));
        Tell(detail,
             "the update's extract size " + std::to_string(extractSizeKib) + " KiB is unusable");
        return false;
    }
    const int64_t need = extractSizeKib + kHeadRoomKib;
    uint64_t capacity = 0;
    const bool raid = VLIBCConfSupportRaid() == 1;
    const bool measured = raid ? RaidCapacity(&capacity, detail) : DiskCapacity(&capacity, detail);
    if (!measured) {
        return false;
    }
    const bool fits = capacity >= static_cast<uint64_t>(need);
    Tell(detail, std::to_string(capacity) + " KiB on " +
                     (raid ? std::string(vela::platform::kSystemRaidDevice)
                           : std::string(vela::platform::kSystemDisk) + "1") +
                     (fits ? ", " : ", but ") + std::to_string(need) + " KiB needed (" +
                     std::to_string(extractSizeKib) + " KiB to extract plus " +
                     std::to_string(kHeadRoomKib) + " KiB head room)");
    if (!fits) {
        VLOG(LOG_ERR, "System Partition is not sufficient. (%lu < %lld)",
             static_cast<unsigned long>(capacity), static_cast<long long>(need));
        return false;
    }
    return true;
}
