// Identity switches with a real unprivileged user of the sandbox, each made in a child process and
// checked there with getresuid/getresgid: temporary switches can be undone, permanent ones not.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "vlib_identity.h"

using testing_support::ClearSyslog;
using testing_support::RunInChild;
using testing_support::SyslogLines;
using testing_support::TempDir;
using testing_support::WaitForSyslog;
using testing_support::WriteFile;

namespace {

// The user and the extra group that SetUpTestSuite creates. The extra group is the user's only
// supplementary group, so finding it among the process's groups shows that the user's group list
// was loaded.
constexpr char kUser[] = "velacred";
constexpr char kExtraGroup[] = "velaextra";
constexpr gid_t kUsersGroup = 100;  // the user's primary group in the password database
// An owner id that is expected to have no password entry. It is given to a file so that the owner
// lookup fails, and the failure message then names it, as in "getpwuid(54321)".
constexpr uid_t kUnknownUid = 54321;

// Filled in once by SetUpTestSuite from the password and group databases, so the checks follow
// whatever ids useradd and groupadd chose; both are 0 until then.
uid_t gUid = 0;
gid_t gExtraGid = 0;

// The real, effective and saved ids. A temporary switch changes only the effective pair and leaves
// the saved ids at 0, which is the way back. A permanent one sets all three to the user.
struct Ids {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
};

// Ids{} starts all six at 0 before getresuid/getresgid fill them in.
Ids CurrentIds() {
    Ids ids{};
    getresuid(&ids.ruid, &ids.euid, &ids.suid);
    getresgid(&ids.rgid, &ids.egid, &ids.sgid);
    return ids;
}

bool Same(const Ids &a, const Ids &b) {
    return a.ruid == b.ruid && a.euid == b.euid && a.suid == b.suid && a.rgid == b.rgid &&
           a.egid == b.egid && a.sgid == b.sgid;
}

bool InSupplementaryGroups(gid_t gid) {
    // getgroups(0, nullptr) gives the current number of groups. The spare element keeps the vector
    // non-empty when there are none.
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
    int count = getgroups(static_cast<int>(groups.size()), groups.data());
    // Only the first `count` entries are searched; a failing second call (-1) answers false.
    return count >= 0 &&
           std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// Runs `body` in a child (so the test process stays root) and expects it to exit with 0; the
// child's failed checks come back as the bit of the first one that failed.
void ExpectInChild(const std::function<int()> &body) {
    // RunInChild yields a wait status. A child killed by a signal fails the assertion instead of
    // being read as an exit code.
    int status = RunInChild(body);
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    // The exit code is the value the lambda returned: the number of the first check that failed.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check number in the child";
}

// Waits until the fragment reaches the syslog, then judges only the first line holding it. The
// result is true only when that line was logged at LOG_AUTH | LOG_ERR, so the right text at
// another facility or level fails.
bool LoggedAtAuth(const std::string &fragment) {
    if (!WaitForSyslog(fragment)) {
        return false;
    }
    for (const auto &line : SyslogLines()) {
        if (line.text.find(fragment) != std::string::npos) {
            return line.priority == (LOG_AUTH | LOG_ERR);
        }
    }
    return false;
}

class Credentials : public ::testing::Test {
  protected:
    // Runs once for the whole suite. -M creates no home directory, -N creates no group named after
    // the user, and -g 100 makes kUsersGroup the primary group.
    static void SetUpTestSuite() {
        // /etc of the sandbox is copy-on-write: the user and the group vanish with it.
        const std::string add = std::string("groupadd ") + kExtraGroup +
                                " && useradd -M -N -g 100 -G " + kExtraGroup +
                                " -s /usr/sbin/nologin " + kUser;
        // system() returns 0 only when both commands of the && chain succeeded. On failure gUid
        // keeps 0.
        ASSERT_EQ(system(add.c_str()), 0);
        struct passwd *entry = getpwnam(kUser);
        ASSERT_NE(entry, nullptr);
        gUid = entry->pw_uid;
        struct group *extra = getgrnam(kExtraGroup);
        ASSERT_NE(extra, nullptr);
        gExtraGid = extra->gr_gid;
    }
    static void TearDownTestSuite() {
        // With ";" groupdel runs even when userdel fails.
        const std::string remove = std::string("userdel ") + kUser + "; groupdel " + kExtraGroup;
        EXPECT_EQ(system(remove.c_str()), 0);
    }
    // Clearing the syslog before each test makes LoggedAtAuth see only messages of the current
    // test.
    void SetUp() override { ClearSyslog(); }

    // An executable file owned by the user with the group `gid`.
    std::string Executable(gid_t gid) {
        // The group id is part of the name, so Executable(1) and Executable(gExtraGid) give two
        // files in the same dir_.
        const std::string path = dir_ / ("tool." + std::to_string(gid));
        WriteFile(path, "#!/bin/sh\n");
        // The owner picks the user to switch to. The group decides, as the tests show, whether the
        // switch is temporary (group 1) or permanent (the extra group).
        EXPECT_EQ(chown(path.c_str(), gUid, gid), 0);
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    TempDir dir_;
};

// The state every child starts in, and the one a temporary switch must return to.
const Ids kRoot = {0, 0, 0, 0, 0, 0};

TEST_F(Credentials, FileOfGroupOneSwitchesForNowAndCanBeUndone) {
    const std::string tool = Executable(1);
    ExpectInChild([&] {
        // The switching functions return 1 on success and 0 on failure or refusal.
        if (CredentialsApplyByExecutable(tool, true) != 1) {
            return 1;
        }
        // Only the effective ids change, to the user and its own primary group (not group 1).
        if (!Same(CurrentIds(), {0, gUid, 0, 0, kUsersGroup, 0})) {
            return 2;
        }
        // Both groups present means the user's group list was loaded along with the effective ids.
        if (!InSupplementaryGroups(gExtraGid) || !InSupplementaryGroups(kUsersGroup)) {
            return 3;
        }
        if (ResetCredentialsByName("root", true) != 1 || !Same(CurrentIds(), kRoot)) {
            return 4;
        }
        // After the reset to root, the user's extra group must be gone from the supplementary
        // groups.
        if (InSupplementaryGroups(gExtraGid)) {
            return 5;
        }
        // Back again to the user, and once more to root with the entry itself.
        if (ResetCredentialsByExecutable(tool.c_str(), true) != 1 || CurrentIds().euid != gUid) {
            return 6;
        }
        struct passwd *root = getpwnam("root");
        if (root == nullptr || ResetCredentials(true, *root) != 1 || !Same(CurrentIds(), kRoot)) {
            return 7;
        }
        return 0;
    });
}

TEST_F(Credentials, FileOfAnotherGroupSwitchesForGood) {
    const std::string tool = Executable(gExtraGid);
    ExpectInChild([&] {
        if (CredentialsApplyByExecutable(tool.c_str(), true) != 1) {
            return 1;
        }
        // All three ids are equal to the user's, and the saved ids are no longer 0, so nothing can
        // lead back to root.
        const Ids user = {gUid, gUid, gUid, kUsersGroup, kUsersGroup, kUsersGroup};
        if (!Same(CurrentIds(), user) || !InSupplementaryGroups(gExtraGid)) {
            return 2;
        }
        // The refusal returns 0 and leaves every id as it was.
        if (ResetCredentialsByName("root", true) != 0 || !Same(CurrentIds(), user)) {
            return 3;
        }
        if (ResetCredentialsByExecutable(tool, true) != 0) {
            return 4;
        }
        return 0;
    });
    // The parent checks after the child has exited. Each refusal must be logged at auth/error
    // priority with the name of the refusing function.
    EXPECT_TRUE(LoggedAtAuth("ERROR: You shall not pass by ResetCredentialsByName!"));
    EXPECT_TRUE(LoggedAtAuth("ERROR: You shall not pass by ResetCredentialsByExecutable!"));
}

TEST_F(Credentials, ByNameTemporaryAndPermanent) {
    ExpectInChild([] {
        // The std::string and const char * overloads are both exercised within this child.
        if (CredentialsApplyByName(std::string(kUser), true) != 1 ||
            !Same(CurrentIds(), {0, gUid, 0, 0, kUsersGroup, 0})) {
            return 1;
        }
        // A second switch needs root for the groups: only a reset gets there.
        if (CredentialsApplyByName(kUser, false) != 0) {
            return 2;
        }
        // A reset with `false` from the temporary state turns it into a permanent switch to the
        // user.
        if (ResetCredentialsByName(std::string(kUser), false) != 1 ||
            !Same(CurrentIds(), {gUid, gUid, gUid, kUsersGroup, kUsersGroup, kUsersGroup})) {
            return 3;
        }
        struct passwd *root = getpwnam("root");
        // After the permanent switch even a reset to root's own entry is refused.
        if (root == nullptr || ResetCredentials(false, *root) != 0) {
            return 4;
        }
        return 0;
    });
    // The failed initgroups is reported with the user name, the group 100 and the errno text.
    EXPECT_TRUE(LoggedAtAuth("ERROR: initgroups(velacred, 100) [Operation not permitted]"));
    EXPECT_TRUE(LoggedAtAuth("ERROR: You shall not pass by ResetCredentials!"));
}

// The call with `false` must run first. The call with `true` makes a permanent switch, after which
// the process could not come back to root.
TEST_F(Credentials, SymbolicLinksFollowedOnlyWhenAsked) {
    const std::string tool = Executable(gExtraGid);
    const std::string link = dir_ / "link";
    ASSERT_EQ(symlink(tool.c_str(), link.c_str()), 0);  // the link itself belongs to root
    ExpectInChild([&] {
        // Without following, the owner of the link is root, so the switch is to root and leaves
        // the ids at kRoot.
        if (CredentialsApplyByExecutable(link, false) != 1 || !Same(CurrentIds(), kRoot)) {
            return 1;
        }
        if (CredentialsApplyByExecutable(link, true) != 1 || CurrentIds().ruid != gUid) {
            return 2;
        }
        return 0;
    });
}

TEST_F(Credentials, FailuresAreLoggedAndChangeNothing) {
    const std::string orphan = dir_ / "orphan";
    WriteFile(orphan, "");
    // chown to an arbitrary id needs the root rights of the test process.
    ASSERT_EQ(chown(orphan.c_str(), kUnknownUid, 1), 0);
    const std::string missing = dir_ / "missing";
    // Each case pairs a call made in a child with the syslog text it must leave. The casts make a
    // null pointer select the C-string overloads.
    struct Case {
        std::function<int()> call;
        std::string message;
    } cases[] = {
        {[] { return ResetCredentialsByName("no_such_user", true); },
         "ERROR: getpwnam(no_such_user) [Name not found]"},
        {[] { return CredentialsApplyByName(static_cast<const char *>(nullptr), true); },
         "ERROR: name shall NOT be NULL"},
        {[] { return CredentialsApplyByExecutable(static_cast<const char *>(nullptr), true); },
         "ERROR: path shall NOT be NULL"},
        {[&] { return CredentialsApplyByExecutable(missing, true); },
         "ERROR: stat(" + missing + ") [No such file or directory]"},
        {[&] { return ResetCredentialsByExecutable(orphan, false); },
         "ERROR: getpwuid(54321) [UID not found]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // A failure must return 0 and leave the child's ids at root.
        ExpectInChild([&] { return c.call() == 0 && Same(CurrentIds(), kRoot) ? 0 : 1; });
        EXPECT_TRUE(LoggedAtAuth(c.message));
    }
}

}  // namespace
