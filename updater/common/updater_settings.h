// The driver settings: one structure, fixed by the driver once the command line is parsed and
// read by every other part of the updater through GetSettings(). No part keeps a copy of its own
// or takes a setting as a second, separate value.
#pragma once

#include <cstddef>
#include <string>

#include "updater/common/copy_text.h"

namespace updater {

struct Settings {
    char szTargetVolume[32] = "/volume1";  // data volume that receives the payload and backups
    char szUpdateDir[256] = "";            // absolute path of the unpacked update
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

// The settings, for reading.
const Settings &GetSettings();
// "<update directory>/<name>": the one way a name of the update directory becomes a path.
inline std::string InUpdateDir(const char *name) {
    return std::string(GetSettings().szUpdateDir) + "/" + name;
}
// The settings, for the driver while it parses the command line (and for tests that play the
// driver). Text settings are set with CopyText (updater/common/copy_text.h).
Settings &MutableSettings();
// Puts the defaults back (tests).
void ResetSettings();

}  // namespace updater
