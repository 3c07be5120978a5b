// The product kernel's entries and devices that the updater reads or drives, named once.
#pragma once

namespace vela::platform {

// Installation reference count: writing "1" raises it by one, "0" lowers it by one.
inline constexpr char kInstallFlag[] = "/proc/sys/kernel/vela_install_flag";
// Hardware model name; its beginning is compared with model names.
inline constexpr char kHwVersion[] = "/proc/sys/kernel/vela_hw_version";
// Hardware revision: empty for the first revision, "r2" selects the second BIOS image.
inline constexpr char kHwRevision[] = "/proc/sys/kernel/vela_hw_revision";
// The unit's serial number and its custom serial number.
inline constexpr char kSerial[] = "/proc/sys/kernel/vela_serial";
inline constexpr char kCustomSerial[] = "/proc/sys/kernel/vela_custom_serial";
// Number of internal network interfaces ("%u", 1 to 65535).
inline constexpr char kInternalNetifNum[] = "/proc/sys/kernel/vela_internal_netif_num";
// One line of 12 hexadecimal digits per internal interface, in a fixed order.
inline constexpr char kMacAddresses[] = "/proc/sys/kernel/vela_mac_addresses";

// Block devices of the factory partition and the boot partition, mounted at kBootMountPoint.
inline constexpr char kFactoryPartition[] = "/dev/velaboot1";
inline constexpr char kBootPartition[] = "/dev/velaboot2";
inline constexpr char kBootMountPoint[] = "/tmp/bootmnt";
// Hardware driver device and its two requests.
inline constexpr char kHardwareDevice[] = "/dev/velabios";
inline constexpr unsigned long kHardwareCommandRequest = 0xC0904B01UL;  // 144-byte record
inline constexpr unsigned long kPlatformNumberRequest = 0xC0044BDAUL;   // no argument
// Serial line to the hardware controller on models whose "supportuart2" is "yes".
inline constexpr char kControllerSerialLine[] = "/dev/ttyS1";
// The system partition: the software-RAID device on models that support RAID, else partition 1 of
// the first disk, whose partition table is read from the disk itself.
inline constexpr char kSystemRaidDevice[] = "/dev/md0";
inline constexpr char kSystemDisk[] = "/dev/sda";

}  // namespace vela::platform
