// The version records of one run, each read once.
#include "updater/versions/version_records.h"

namespace updater {

// The first call reads and keeps the record, result and code; every later call in the run returns
// those, even if the files have changed.
int VersionRecords::ReadSystem(SystemVersionInfo *info, int *code) {
    if (!system_.done) {
        system_.result = ReadSystemVersion(kRunningRoot, &system_.info, &system_.code);
        system_.done = true;
    }
    *info = system_.info;
    // On success *code is left as the caller set it.
    if (system_.result != 0) {
        *code = system_.code;
    }
    return system_.result;
}

// updateDir_ is read only here on the first call; a later SetUpdateDir does not change the kept
// record.
int VersionRecords::ReadPatch(PatchVersionInfo *info, int *code) {
    if (!patch_.done) {
        patch_.result = ReadPatchVersion(updateDir_.c_str(), &patch_.info, &patch_.code);
        patch_.done = true;
    }
    *info = patch_.info;
    if (patch_.result != 0) {
        *code = patch_.code;
    }
    return patch_.result;
}

}  // namespace updater
