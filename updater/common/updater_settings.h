// The driver settings: one structure, filled while the command line is parsed and frozen in the
// run (updater/run/run.h) before anything of the run starts; the run's steps pass it down to what
// needs it. Nothing writes a setting once the run is built.
#pragma once

#include "updater/common/copy_text.h"

namespace updater {

struct Settings {
    char szTargetVolume[32] = "/volume1";  // data volume that receives the payload and backups
    char szLanguage[8] = "enu";            // language of the volume-wide check's texts
    char szProgramPath[1024] = "";         // first command-line word (-p)
    char szRecoverRoot[32] = "";           // root under which the recover patch is verified (-a)
    int groupUpdate = 0;                   // -g
    int networkInstall = 0;                // "/initrd" is absent: running from the installer
    int emmcBoot = 0;                      // support_emmc_boot is "yes"
    int velabootPresent = 1;               // the boot partitions exist (a platform constant)
    int smallUpdate = 0;                   // -r
    int forceMigrationBackup = 0;          // -i
    int forceDecompress = 0;               // -x
    char finalStage = 'R';                 // 'S' with -s
    int dryRun = 0;  // --check: the update stops before it would change anything; the status
                     // files are not written and mounts are read-only
};

}  // namespace updater
