// Updater result codes: the small positive numbers that a check or stage returns to the driver and
// that become the process exit status, and the helper that stores a check's code on a failure
// path.
#pragma once

namespace updater {

enum ResultCode {
    kResultOk = 0,
    kResultFailure = -1,          // bad command line, -d outside network install, patch unverified
    kResultCwdOpenFailed = 1,     // the working directory cannot be opened
    kResultCwdRestoreFailed = 2,  // the saved directory cannot be restored at the end
    kResultChdirFailed = 3,       // the update (or -b/-f) directory cannot be entered
    kResultRunLocked = 4,         // another update (or -b/-f) holds the run lock, or it won't open
    kCheckRootMountFailed = 5,    // the installed system's root partition cannot be mounted
    kCheckSystemVersionBad = 6,   // system VERSION unreadable or invalid
    kCheckPatchVersionBad = 7,    // update VERSION missing, empty, unreadable or invalid
    kCheckSystemUniqueMissing = 8,  // system model identifier missing
    kCheckPatchUniqueMissing = 9,   // update model identifier missing
    kCheckBuildNotNewer = 10,       // the update's build number is not newer
    kCheckModelMismatch = 12,       // the update is for another model (also small-update identity)
    kCheckMajorTooOld = 13,         // major version below 2 on either side
    kResultBootBackupFailed = 15,   // boot image backup failed
    kCheckNoRoom = 16,              // system partition or data volume too small
    kResultBootInstallFailed = 16,  // boot image install failed
    kResultBootInitFailed = 19,     // boot-file set or bootloader step failed
    kCheckIntermediateRequired = 20,    // an intermediate release must be installed first
    kResultBootMediaFailed = 21,        // boot partition, verification, factory partition or BIOS
    kResultPayloadFailed = 26,          // payload placement failed
    kResultSignatureRefused = 30,       // trusted keys are installed and the update's signature
                                        // or a file of its tree is refused
    kResultMigrationBackupFailed = 61,  // migration backup failed on a dual-head system
    kCheckVolumeFindings = 62,          // the volume-wide check refused, found something or failed
    kResultStopped = 40,                // stopped by SIGTERM, SIGINT or SIGHUP
    kResultRepairFailed = 41,           // an interrupted update could not be repaired
};

// The updater's counterpart of VLIB_FAIL: stores a check's result `code` in *pErr (when given)
// and yields -1, so a failure path reads `return updater::FailWith(pErr, kCheckPatchVersionBad);`.
inline int FailWith(int *pErr, int code) {
    if (pErr != nullptr) {
        *pErr = code;
    }
    return -1;
}

}  // namespace updater
