// The system partition's device: the software-RAID device on models that support RAID, else
// partition 1 of the first disk.
#pragma once

#include <stddef.h>

// Writes the system partition's device path ("/dev/md0" on RAID models, else "/dev/sda1") into
// `szDevPath` of `size` bytes. 0, or -1 for a null or too small buffer.
int disk_sys_device_path_get(char *szDevPath, size_t size);
