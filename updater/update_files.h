// The files a run reads from the update directory or copies out of it, checked before anything is
// read or written: each must be a regular file of the update directory ("packages" a directory),
// a symbolic link counting only where it resolves to one inside the directory. A release with a
// link out of the directory, a FIFO, a device, a socket or a directory at one of those names is
// refused with the status the run would end with had that file been missing or unusable.
#pragma once

#include <vector>

#include "updater/run/run.h"

namespace updater {

// The run that reads the update directory.
enum class UpdateFilesRun {
    kUpdate,       // the update (or its dry run), with the driver settings of its mode
    kFactoryOnly,  // -f: the factory partition alone
};

// A name of the update directory that the run reads or copies, and the status it ends with when
// that file is missing or unusable.
struct UpdateFileUse {
    const char *name;
    bool directory;  // "packages": a directory of the update, moved as a whole
    int status;
};

// The names the run reads or copies in its mode, in the order it reaches them: the update's
// VERSION (status 7, in small-update mode 12), its maintenance tool (19), with the boot media its
// bootloader script (19), the boot-file set (19), the factory partition's files and the BIOS
// images (21), with the payload "hda1.tgz" and its companions (26).
std::vector<UpdateFileUse> UpdateFilesTheRunUses(UpdateFilesRun mode, const Run &run);

// Examines each of those names in the run's update directory; opens nothing.
// 0 when each is absent or of its kind. Otherwise, for the first that is not: logs "<name> of the
// update is <what it is>, not a regular file of the update directory", notes that for the
// closing line and for the dry run's "update directory" check, and returns its status.
int CheckUpdateFiles(UpdateFilesRun mode, Run &run);

}  // namespace updater
