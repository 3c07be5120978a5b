// Updater result codes of the pre-update checks, and the message-file entry that tells the user
// why an update was refused.
#pragma once

namespace updater {

enum CheckResult {
    kCheckRootMountFailed = 5,        // the installed system's root partition cannot be mounted
    kCheckSystemVersionBad = 6,       // system VERSION unreadable or invalid
    kCheckPatchVersionBad = 7,        // update VERSION missing, empty, unreadable or invalid
    kCheckSystemUniqueMissing = 8,    // system model identifier missing
    kCheckPatchUniqueMissing = 9,     // update model identifier missing
    kCheckBuildNotNewer = 10,         // the update's build number is not newer
    kCheckModelMismatch = 12,         // the update is for another model
    kCheckMajorTooOld = 13,           // major version below 2 on either side
    kCheckNoRoom = 16,                // system partition or data volume too small
    kCheckIntermediateRequired = 20,  // an intermediate release must be installed first
    kCheckVolumeFindings = 62,        // the volume-wide check refused, found something or failed
};

// Key of the message file that carries the user-facing reason, and its line format.
inline constexpr char kExtraMessageKey[] = "extramsg";
inline constexpr char kMessageLineFormat[] = "%s=\"%s\"\n";

// Stores `text` under `extramsg` in the message file. False when the write failed (the error
// word tells why); callers log that and keep their result.
bool StoreExtraMessage(const char *text);

}  // namespace updater
