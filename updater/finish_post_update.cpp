// FinishPostUpdate: the end of a successful update, with the database dump prepared for old
// systems, and the run's journal closed before success is reported. The dump script is created
// afresh by this process, so that nothing planted at its path beforehand is written through or run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "updater/post_update.h"
#include "updater/run/run.h"
#include "updater/status/status_report.h"
#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "updater";

constexpr char kCompletedText[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

void RemoveDumpScript() {
    unlink(updater::kDumpScriptPath);
}

// Creates the script as a new file of this process (mode 0700); false when that fails.
bool CreateDumpScript() {
    RemoveDumpScript();
    vela::UniqueFd fd(
        open(updater::kDumpScriptPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd) {
        VLOG(LOG_ERR, "failed to create script for upgrading PostgreSQL [%m]");
        return false;
    }
    const size_t length = sizeof(updater::kDumpScript) - 1;
    if (write(fd.get(), updater::kDumpScript, length) != static_cast<ssize_t>(length)) {
        VLOG(LOG_ERR, "failed to create script for upgrading PostgreSQL [%m]");
        return false;
    }
    return true;
}

// Runs the dump script on systems old enough to need it. The script is gone again on every path
// out, whether or not it was made or ran.
void DumpDatabase() {
    vela::ScopeGuard removeScript([] { RemoveDumpScript(); });
    char build[256] = {};
    if (VLIBCFileGetKeyValue(updater::kSystemVersionFile, "buildnumber", build, sizeof(build), 0) <
        1) {
        VLOG(LOG_ERR, "Failed to get build number");
        VLOG(LOG_ERR, "Failed to dump pgsql database.");
        return;
    }
    if (strtol(build, nullptr, 10) > updater::kLastBuildWithDump) {
        return;
    }
    if (!CreateDumpScript()) {
        VLOG(LOG_ERR, "Failed to dump pgsql database.");
        return;
    }
    if (access(updater::kDumpScriptPath, F_OK) == 0 &&
        VLIBCProcExeclClean(vela::program::kSh, updater::kDumpScriptPath) == 0) {
        return;
    }
    VLOG_ERRWORD(LOG_ERR, "failed to dump database");
    VLOG(LOG_ERR, "Failed to dump pgsql database.");
}

}  // namespace

int PostUpdateFinishingRoutine(void) {
    sync();
    return 0;
}

int FinishPostUpdate(updater::Run &run) {
    run.channels.Progress(updater::kStagePostUpdate, updater::kProgressPostUpdateDone);
    VLOG(LOG_ERR, "==== Finish updater post-action ====");
    PostUpdateFinishingRoutine();
    DumpDatabase();
    // Everything is in place and on stable storage: the run is finished. Should the close fail,
    // the journal shows the payload placed and the next start completes the update.
    run.journal.Close();
    run.channels.Progress(run.settings.finalStage, updater::kProgressCompleted);
    VLOG(LOG_ERR, "%s", kCompletedText);
    run.channels.Log(kCompletedText);
    return 0;
}
