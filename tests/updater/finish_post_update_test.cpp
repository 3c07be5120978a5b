// The end of a successful update: progress, success report, and the database dump of old
// systems run from a script this process created itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/checks/checks_test_util.h"
#include "updater/post_update.h"
#include "updater/run/run.h"
#include "updater/run/run_state.h"
#include "updater/status/status_report.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

// The dump script as the database service expects it, line by line.
const char *const kExpectedScriptLines[] = {
    "#!/bin/sh ",
    "_PGDATA=/var/services/pgsql ",
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" ",
    "if [ -f /usr/vela/etc.defaults/rc.sysv/S20pgsql.sh ]; then ",
    "\tPGSQL_SCRIPT=\"/usr/vela/etc.defaults/rc.sysv/S20pgsql.sh\" ",
    "else ",
    "\tPGSQL_SCRIPT=\"/usr/vela/etc.defaults/rc.sysv/pgsql.sh\" ",
    "fi ",
    "${PGSQL_SCRIPT} start ",
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 ",
    "${PGSQL_SCRIPT} stop ",
};

constexpr char kServiceScript[] = "/usr/vela/etc.defaults/rc.sysv/S20pgsql.sh";
constexpr char kDumpTool[] = "/usr/bin/pg_dumpall";
constexpr char kDataLink[] = "/var/services/pgsql";
constexpr char kDataDir[] = "/tmp/pgdata";
constexpr char kScriptCopy[] = "/tmp/pgdata/script-seen";
constexpr char kServiceCalls[] = "/tmp/pgdata/service-calls";

// Stand-ins of the database service script and pg_dumpall, and the data directory link. The
// service script keeps a copy of the dump script it was started from, and exits with
// `stopStatus` on "stop" (the script's own exit status).
class DatabaseStandIns {
  public:
    // The three restore members are built in the initializer list, so each takes hold of its path
    // before the body below writes over it. The link is unlinked first because symlink fails when
    // its path already exists.
    explicit DatabaseStandIns(int stopStatus)
        : service_(kServiceScript), dump_(kDumpTool), link_(kDataLink) {
        std::filesystem::create_directories("/usr/vela/etc.defaults/rc.sysv");
        std::filesystem::create_directories("/var/services");
        std::filesystem::create_directories(kDataDir);
        unlink(kDataLink);
        symlink(kDataDir, kDataLink);
        // Each call appends its argument to kServiceCalls. On "start" it copies the dump script to
        // kScriptCopy while that script is still running, so the copy holds the exact bytes that
        // ran. On "stop" it exits with stopStatus. That is the dump script's last command, so this
        // status becomes the script's own exit status.
        WriteFile(kServiceScript, "#!/bin/sh\necho \"$1\" >> " + std::string(kServiceCalls) +
                                      "\n[ \"$1\" = start ] && cp " + updater::kDumpScriptPath +
                                      " " + kScriptCopy + "\n[ \"$1\" = stop ] && exit " +
                                      std::to_string(stopStatus) + "\nexit 0\n");
        WriteFile(kDumpTool, "#!/bin/sh\necho \"$*\" > \"$5.args\"\n");
        chmod(kServiceScript, 0755);
        chmod(kDumpTool, 0755);
    }
    // Removing the data directory also removes kScriptCopy and kServiceCalls. The next test then
    // starts with no records of earlier calls.
    ~DatabaseStandIns() {
        unlink(kDataLink);
        testing_support::RemoveTree(kDataDir);
    }

  private:
    testing_support::ScopedFileRestore service_;
    testing_support::ScopedFileRestore dump_;
    testing_support::ScopedFileRestore link_;
};

class FinishPostUpdateTest : public ::testing::Test {
  protected:
    // The progress file and the dump script are removed first, so that the checks on them later in
    // a test only see what this run did.
    void SetUp() override {
        unlink(updater::kProgressFile);
        unlink(updater::kDumpScriptPath);
        testing_support::ClearSyslog();
    }
    void TearDown() override {
        unlink(updater::kProgressFile);
        unlink(updater::kDumpScriptPath);
    }
    // FinishPostUpdate of an update run with the final stage letter `finalStage` (-s: 'S').
    static int Finish(char finalStage = updater::kStageCompleted) {
        updater::Settings settings;
        settings.finalStage = finalStage;
        updater::Run run(settings);
        return FinishPostUpdate(run);
    }
    // Only the buildnumber key is written; the version file is put back by version_.
    void SetBuild(const std::string &build) {
        WriteFile(updater::kSystemVersionFile, "buildnumber=\"" + build + "\"\n");
    }
    testing_support::ScopedFileRestore version_{updater::kSystemVersionFile};
};

// Build 5873 counts as an old system here, while 5874 (next test) does not. So the dump runs only
// below 5874.
TEST_F(FinishPostUpdateTest, OldSystemRunsTheDumpScriptOfExactBytesAndRemovesIt) {
    DatabaseStandIns database(0);
    SetBuild("5873");
    EXPECT_EQ(Finish(), 0);

    std::string expected;
    for (const char *line : kExpectedScriptLines) {
        expected += std::string(line) + "\n";
    }
    // The byte count pins the trailing space that every line carries, as well as each newline.
    EXPECT_EQ(expected.size(), 431u);
    EXPECT_EQ(ReadFile(kScriptCopy), expected);
    EXPECT_EQ(ReadFile(kServiceCalls), "start\nstop\n");
    // The recorded path shows that the script's readlink resolved PGDATA through kDataLink to
    // kDataDir.
    EXPECT_EQ(ReadFile(std::string(kDataDir) + "/pgsql-32bit.sql.args"),
              "-U postgres --disable-triggers -f /tmp/pgdata/pgsql-32bit.sql\n");
    EXPECT_FALSE(PathExists(updater::kDumpScriptPath));
    checks_test::SyncSyslog();
    EXPECT_TRUE(checks_test::SyslogWith("Failed to dump pgsql database.").empty());
    EXPECT_EQ(ReadFile(updater::kProgressFile), "R:0:" + std::string(8, ' '));
}

// A leftover script is removed even when no dump runs. No service calls were recorded, so nothing
// was started.
TEST_F(FinishPostUpdateTest, NewerSystemWritesNoScriptAndRemovesAnOldOne) {
    DatabaseStandIns database(0);
    SetBuild("5874");
    WriteFile(updater::kDumpScriptPath, "left from an earlier run\n");
    EXPECT_EQ(Finish(), 0);
    EXPECT_FALSE(PathExists(updater::kDumpScriptPath));
    EXPECT_FALSE(PathExists(kServiceCalls));
}

// Stop status 3 makes the dump script fail. The failure is only logged: Finish still returns 0 and
// writes the silent stage letter.
TEST_F(FinishPostUpdateTest, FailedDumpIsLoggedAndTheUpdateStillSucceeds) {
    DatabaseStandIns database(3);
    SetBuild("5000");
    EXPECT_EQ(Finish(updater::kStageCompletedSilent), 0);
    checks_test::SyncSyslog();
    EXPECT_TRUE(checks_test::LoggedAs("updater", "Failed to dump pgsql database."));
    EXPECT_FALSE(PathExists(updater::kDumpScriptPath));
    EXPECT_EQ(ReadFile(updater::kProgressFile), "S:0:" + std::string(8, ' '));
    EXPECT_TRUE(checks_test::LoggedAs(
        "updater",
        "Congratulations!! The update has been completed!! Do configupdate when next bootup."));
}

// The script path is a symlink to another file. The victim keeps its bytes, while the service
// still saw the full 431-byte script. So the script goes into a new file at that path rather than
// through the link, and the path is gone afterwards.
TEST_F(FinishPostUpdateTest, PlantedLinkAtTheScriptPathIsNotWrittenThrough) {
    DatabaseStandIns database(0);
    SetBuild("5873");
    const std::string victim = "/tmp/victim";
    WriteFile(victim, "keep me\n");
    ASSERT_EQ(symlink(victim.c_str(), updater::kDumpScriptPath), 0);
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(ReadFile(victim), "keep me\n");
    EXPECT_EQ(ReadFile(kScriptCopy).size(), 431u);
    EXPECT_FALSE(PathExists(updater::kDumpScriptPath));
    unlink(victim.c_str());
}

// With no buildnumber key, both the build-number failure and the dump failure are logged, and the
// service is never started. The completion line still reaches the update log, prefixed by a tab.
TEST_F(FinishPostUpdateTest, UnreadableBuildNumberSkipsTheDump) {
    DatabaseStandIns database(0);
    WriteFile(updater::kSystemVersionFile, "majorversion=\"6\"\n");
    EXPECT_EQ(Finish(), 0);
    checks_test::SyncSyslog();
    EXPECT_TRUE(checks_test::LoggedAs("updater", "Failed to get build number"));
    EXPECT_TRUE(checks_test::LoggedAs("updater", "Failed to dump pgsql database."));
    EXPECT_FALSE(PathExists(kServiceCalls));
    EXPECT_TRUE(ReadFile(updater::kUpdateLogFile)
                    .find("\tCongratulations!! The update has been completed!! Do configupdate "
                          "when next bootup.\n") != std::string::npos);
}

}  // namespace
