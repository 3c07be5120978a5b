// VELAFSMkdirP: every missing folder of a path made with the exact mode and the asked owner,
// what stands in the way refused or replaced, the failing position reported, the umask restored.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/appliance.h"
#include "vlib_error.h"
#include "vlib_servicecfg.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WaitForSyslog;
using testing_support::WriteFile;

namespace {

constexpr uid_t kNoUid = static_cast<uid_t>(-1);
constexpr gid_t kNoGid = static_cast<gid_t>(-1);
constexpr mode_t kNoMode = static_cast<mode_t>(-1);
constexpr int kNotSet = 0x7777;

struct stat StatOf(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status;
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// While it lives this thread lacks the effective right to give files away (CAP_CHOWN), so that
// chown to another owner fails with EPERM; the right is taken back when it ends.
class WithoutChownRight {
  public:
    WithoutChownRight() { dropped_ = syscall(SYS_capget, &header_, saved_) == 0 && Apply(false); }
    ~WithoutChownRight() {
        if (dropped_) {
            EXPECT_TRUE(Apply(true));
        }
    }
    WithoutChownRight(const WithoutChownRight &) = delete;
    WithoutChownRight &operator=(const WithoutChownRight &) = delete;
    bool dropped() const { return dropped_; }

  private:
    bool Apply(bool withChown) {
        __user_cap_data_struct data[2] = {saved_[0], saved_[1]};
        if (!withChown) {
            data[0].effective &= ~(1u << CAP_CHOWN);
        }
        return syscall(SYS_capset, &header_, data) == 0;
    }
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

// Runs with umask 077 and checks that it is back afterwards.
class FSMkdirP : public testing::Test {
  protected:
    void SetUp() override { savedMask_ = umask(077); }
    void TearDown() override {
        EXPECT_EQ(CurrentUmask(), 077u) << "the umask must be restored";
        umask(savedMask_);
    }
    TempDir dir_;
    mode_t savedMask_ = 0;
};

TEST_F(FSMkdirP, MakesEveryMissingFolderWithTheExactMode) {
    const std::string path = dir_ / "a/b/c";
    const char *pos = nullptr;
    ASSERT_EQ(VELAFSMkdirP(path.c_str(), &pos, 0, kNoUid, kNoGid, 0750), 0);
    EXPECT_EQ(pos, path.c_str() + path.size() - 1);
    for (const char *made : {"a", "a/b", "a/b/c"}) {
        const struct stat status = StatOf(dir_ / made);
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << made;
        EXPECT_EQ(status.st_mode & 07777, 0750u) << made;
        EXPECT_EQ(status.st_uid, 0u) << made;
    }
    // Existing folders are passed over and keep their mode.
    ASSERT_EQ(chmod((dir_ / "a").c_str(), 0700), 0);
    ASSERT_EQ(VELAFSMkdirP((dir_ / "a/b/d").c_str(), nullptr, 0, kNoUid, kNoGid, 0755), 0);
    EXPECT_EQ(StatOf(dir_ / "a").st_mode & 07777, 0700u);
    EXPECT_EQ(StatOf(dir_ / "a/b/d").st_mode & 07777, 0755u);
    // The whole path existing already is success.
    EXPECT_EQ(VELAFSMkdirP(path.c_str(), nullptr, 0, kNoUid, kNoGid, 0750), 0);
}

TEST_F(FSMkdirP, ModeMinusOneUsesTheUmask) {
    ASSERT_EQ(VELAFSMkdirP((dir_ / "x/y").c_str(), nullptr, 0, kNoUid, kNoGid, kNoMode), 0);
    EXPECT_EQ(StatOf(dir_ / "x").st_mode & 07777, 0700u);
    EXPECT_EQ(StatOf(dir_ / "x/y").st_mode & 07777, 0700u);
}

TEST_F(FSMkdirP, SlashesAndRelativePaths) {
    const std::string path = dir_ / "p//q/";
    const char *pos = nullptr;
    ASSERT_EQ(VELAFSMkdirP(path.c_str(), &pos, 0, kNoUid, kNoGid, 0755), 0);
    EXPECT_EQ(pos, path.c_str() + path.size() - 1);
    EXPECT_TRUE(S_ISDIR(StatOf(dir_ / "p/q").st_mode));
    EXPECT_EQ(VELAFSMkdirP("/", nullptr, 0, kNoUid, kNoGid, 0755), 0);

    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    EXPECT_EQ(VELAFSMkdirP("rel/one", nullptr, 0, kNoUid, kNoGid, 0755), 0);
    EXPECT_TRUE(S_ISDIR(StatOf(dir_ / "rel/one").st_mode));
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FSMkdirP, GivesMadeFoldersTheAskedOwner) {
    ASSERT_EQ(mkdir((dir_ / "old").c_str(), 0755), 0);
    const struct {
        const char *path;
        uid_t uid;
        gid_t gid;
        uid_t wantUid;
        gid_t wantGid;
    } cases[] = {
        {"old/both/x", 1234, 5678, 1234, 5678},
        {"old/uid/x", 1234, kNoGid, 1234, getegid()},
        {"old/gid/x", kNoUid, 5678, geteuid(), 5678},
        {"old/none/x", kNoUid, kNoGid, geteuid(), getegid()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(VELAFSMkdirP((dir_ / c.path).c_str(), nullptr, 0, c.uid, c.gid, 0755), 0);
        const std::string made = dir_ / c.path;
        for (const std::string &folder : {made, made.substr(0, made.rfind('/'))}) {
            const struct stat status = StatOf(folder);
            EXPECT_EQ(status.st_uid, c.wantUid) << folder;
            EXPECT_EQ(status.st_gid, c.wantGid) << folder;
        }
    }
    EXPECT_EQ(StatOf(dir_ / "old").st_uid, 0u) << "existing folders keep their owner";
}

// A folder that cannot be given the asked owner fails the call and is not left behind with the
// wrong owner for a later call to pass over: the next call makes it again, with its owner.
TEST_F(FSMkdirP, FolderThatCannotBeGivenItsOwnerIsNotLeftBehind) {
    ASSERT_EQ(mkdir((dir_ / "a").c_str(), 0755), 0);
    const std::string path = dir_ / "a/b/c";
    {
        WithoutChownRight noChown;
        ASSERT_TRUE(noChown.dropped());
        const char *pos = nullptr;
        VLIBCErrSet(kNotSet, nullptr, 0);
        errno = 0;
        EXPECT_EQ(VELAFSMkdirP(path.c_str(), &pos, 0, 1234, 5678, 0750), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MKDIR);
        EXPECT_EQ(pos, path.c_str() + (dir_ / "a/b").size());
        EXPECT_FALSE(PathExists(dir_ / "a/b"));
    }
    ASSERT_EQ(VELAFSMkdirP(path.c_str(), nullptr, 0, 1234, 5678, 0750), 0);
    for (const char *made : {"a/b", "a/b/c"}) {
        const struct stat status = StatOf(dir_ / made);
        EXPECT_EQ(status.st_uid, 1234u) << made;
        EXPECT_EQ(status.st_gid, 5678u) << made;
    }
}

// What stands in the way: refused (EEXIST/0x0800 at the end, ENOTDIR/0xA100 above it) with the
// position where the failing prefix ends, or replaced by the folder when asked.
TEST_F(FSMkdirP, SomethingInTheWayIsRefusedOrReplaced) {
    ASSERT_EQ(mkdir((dir_ / "a").c_str(), 0755), 0);
    WriteFile(dir_ / "a/b", "file");
    const std::string below = dir_ / "a/b/c";
    const std::string itself = dir_ / "a/b";
    const struct {
        std::string path;
        int err;
        int code;
        size_t failedAt;  // offset of the position stored
    } cases[] = {
        {below, ENOTDIR, VLIB_ERR_PATH_COMPONENT, itself.size()},
        {itself, EEXIST, VLIB_ERR_NOT_DIR, itself.size()},
        {itself + "/", EEXIST, VLIB_ERR_NOT_DIR, itself.size()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const char *pos = nullptr;
        VLIBCErrSet(kNotSet, nullptr, 0);
        errno = 0;
        EXPECT_EQ(VELAFSMkdirP(c.path.c_str(), &pos, 0, kNoUid, kNoGid, 0755), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_EQ(pos, c.path.c_str() + c.failedAt);
        EXPECT_EQ(ReadFile(itself), "file");
    }
    ASSERT_EQ(VELAFSMkdirP(below.c_str(), nullptr, 1, kNoUid, kNoGid, 0755), 0);
    EXPECT_TRUE(S_ISDIR(StatOf(itself).st_mode));
    EXPECT_TRUE(S_ISDIR(StatOf(below).st_mode));
}

TEST_F(FSMkdirP, FailuresToMakeAFolderAndBadParameters) {
    // /sys is read-only in the sandbox.
    const std::string path = "/sys/vela_mkdir_p_test/x";
    const char *pos = nullptr;
    VLIBCErrSet(kNotSet, nullptr, 0);
    EXPECT_EQ(VELAFSMkdirP(path.c_str(), &pos, 0, kNoUid, kNoGid, 0755), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MKDIR);
    EXPECT_EQ(pos, path.c_str() + path.find("/x"));
    EXPECT_FALSE(PathExists("/sys/vela_mkdir_p_test"));

    VLIBCErrSet(kNotSet, nullptr, 0);
    EXPECT_EQ(VELAFSMkdirP(nullptr, &pos, 0, kNoUid, kNoGid, 0755), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    VLIBCErrSet(kNotSet, nullptr, 0);
    EXPECT_EQ(VELAFSMkdirP("", &pos, 0, kNoUid, kNoGid, 0755), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(WaitForSyslog("Invaild Argument (NULL != path)=[0]"));
}

}  // namespace
