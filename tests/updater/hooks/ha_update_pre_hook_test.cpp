// The high-availability pre-update hook against a real sed on a realistic handler script and a
// real rsync daemon playing the peer on 127.0.0.1:874, inside a network namespace of this test's
// own; the HA tool and crm_node are stand-ins that answer as configured and record their calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hooks_test_util.h"
#include "support/appliance.h"
#include "support/stand_in.h"
#include "support/storage.h"
#include "updater/hooks/updater_hook.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::ScopedStandIn;
using testing_support::WaitForSyslog;
using testing_support::WriteFile;

namespace {

constexpr char kHaTool[] = "/usr/vela/velaha/sbin/velaha";
constexpr char kCrmNode[] = "/bin/crm_node";
constexpr char kHaHandlerScript[] = "/tmp/ha/handle_ais.sh";
constexpr char kHaPackageInfo[] = "/var/packages/HighAvailability/INFO";
constexpr char kPasswordFile[] = "/qke/pwqg/xwopfi/qky/nrsgutqu/mwtvh.ov";
constexpr char kPeerDir[] = "/tmp/ha-peer";
constexpr char kPeerRoot[] = "/tmp/ha-peer/root";
constexpr char kPeerCopy[] = "/tmp/ha-peer/root/tmp/ha/handle_ais.sh";

// A handler script as the cluster software ships it: one case branch per message.
constexpr char kHandlerText[] = R"(#!/bin/sh
# Runs the action of one cluster message sent by the peer node.
HA_PREFIX=/usr/vela/velaha
log() {
    /usr/bin/logger -t handle_ais "$*"
}
case "$1" in
"STANDBY")
log "[STANDBY]"
/bin/crm node standby
;;
"STRUCT  ")
log "[STRUCT]"
$HA_PREFIX/sbin/velaha --struct-sync
;;
*)
log "unknown message $1"
;;
esac
exit 0
)";

// Splits on '\n'. A final newline adds no empty last element, so indexes match the script's lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Index of the first line equal to `wanted`, -1 when none.
int LineIndex(const std::vector<std::string> &lines, const std::string &wanted) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Counts only whole-line matches. That is how inserted case branches are counted.
int CountLines(const std::vector<std::string> &lines, const std::string &wanted) {
    int count = 0;
    for (const std::string &line : lines) {
        count += line == wanted ? 1 : 0;
    }
    return count;
}

// A new network namespace starts with "lo" down. The current flags are read first and IFF_UP is
// added to them, so the other flags are kept. The socket only serves as a handle for the ioctl
// calls. The function returns false if either call fails.
bool BringLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    struct ifreq request {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

bool PortAccepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    close(fd);
    return accepted;
}

// The peer: a real rsync daemon on 127.0.0.1:874 with the module "velaha_root", in a network
// namespace that this test process entered, so that no other test sees the port.
class PeerDaemon {
  public:
    // unshare moves this process into a new network namespace, and that needs privilege; failure
    // there makes Start return false. The fork comes after it, so the daemon shares the namespace
    // and its port is only visible to this process.
    bool Start() {
        if (unshare(CLONE_NEWNET) != 0 || !BringLoopbackUp()) {
            return false;
        }
        RemoveTree(kPeerDir);
        std::error_code error;
        std::filesystem::create_directories(kPeerRoot, error);
        const std::string secrets = std::string(kPeerDir) + "/secrets";
        WriteFile(secrets, "root:ha-cluster-secret\n");
        // The rsync daemon by default rejects a secrets file that other users can read, so it is
        // made owner-only.
        chmod(secrets.c_str(), 0600);
        const std::string config = std::string(kPeerDir) + "/rsyncd.conf";
        // The module writes into kPeerRoot without a chroot. Only user "root" with the password
        // from the secrets file is let in, which is what the hook's password file must match.
        WriteFile(config,
                  "use chroot = no\n"
                  "[velaha_root]\n"
                  "    path = " +
                      std::string(kPeerRoot) +
                      "\n"
                      "    read only = no\n"
                      "    uid = root\n"
                      "    gid = root\n"
                      "    auth users = root\n"
                      "    secrets file = " +
                      secrets + "\n");
        const std::string configOption = "--config=" + config;
        const std::string logOption = "--log-file=" + std::string(kPeerDir) + "/rsyncd.log";
        // With --no-detach the forked child stays the daemon itself, so Stop can signal and reap
        // this pid. _exit(127) ends a child whose exec failed without running the parent's exit
        // handlers.
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/rsync", "/usr/bin/rsync", "--daemon", "--no-detach",
                  configOption.c_str(), logOption.c_str(), "--port=874", "--address=127.0.0.1",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        // Polls up to 500 times at 10 ms intervals, about 5 seconds in all, before reporting that
        // the daemon did not start.
        for (int tries = 0; tries < 500; ++tries) {
            if (PortAccepts(874)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Reaps the daemon after SIGTERM and resets pid_, so a second Stop signals nothing and only
    // removes the directory.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        RemoveTree(kPeerDir);
    }

  private:
    pid_t pid_ = -1;
};

// The daemon is started once for the whole suite, and every SetUp checks gPeerStarted.
PeerDaemon gPeer;
bool gPeerStarted = false;

class HaUpdatePreHookTest : public testing::Test {
  protected:
    // The namespace entered here stays for the rest of the process, since nothing switches back.
    static void SetUpTestSuite() { gPeerStarted = gPeer.Start(); }
    static void TearDownTestSuite() { gPeer.Stop(); }

    // Each test gets a fresh handler script and an owner-only password file. The peer's tmp tree
    // is removed, so a kPeerCopy that exists later must have been sent by this test.
    void SetUp() override {
        ASSERT_TRUE(gPeerStarted) << "the peer's rsync daemon did not start";
        ASSERT_TRUE(velaha_.ok());
        ASSERT_TRUE(crmNode_.ok());
        hooks_test::ClearLog();
        std::error_code error;
        std::filesystem::create_directories("/tmp/ha", error);
        WriteFile(kHaHandlerScript, kHandlerText);
        std::filesystem::create_directories(std::filesystem::path(kPasswordFile).parent_path(),
                                            error);
        WriteFile(kPasswordFile, "ha-cluster-secret\n");
        chmod(kPasswordFile, 0600);
        RemoveTree(std::string(kPeerRoot) + "/tmp");
    }
    void TearDown() override {
        RemoveTree("/tmp/ha");
        RemoveTree("/qke");
        RemoveTree(kHaPackageInfo);
    }

    // A healthy pair whose peer "nodeB" is reached at 127.0.0.1 (printed with a line break).
    void HealthyPair() const {
        velaha_.Set("status", "healthy\n");
        velaha_.Set("remote-name", "nodeB\n");
        velaha_.Set("remote-drbdip", "127.0.0.1\n");
    }

    hooks_test::ScopedActiveHaNode activeNode_;
    ScopedStandIn velaha_{"velaha", kHaTool};
    ScopedStandIn crmNode_{"crm_node", kCrmNode};
};

// Each case changes one condition. The markers are rewritten and the package info removed after
// every case, so the next case starts from an active node without the package.
TEST_F(HaUpdatePreHookTest, NothingToDoUnlessActiveNodeWithoutThePackage) {
    HealthyPair();
    const struct {
        const char *name;
        bool haRunning;
        bool roleActive;
        bool packageInstalled;
    } cases[] = {
        {"HA not running", false, false, false},
        {"passive node", true, false, false},
        {"HighAvailability package installed", true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.haRunning) {
            RemoveTree(kHaRunningMarker);
        }
        if (!c.roleActive) {
            RemoveTree(kHaRoleActiveMarker);
        }
        if (c.packageInstalled) {
            std::error_code error;
            // The package info is created as a directory: the hook only checks that the path
            // exists.
            std::filesystem::create_directories(kHaPackageInfo, error);  // any kind of file
        }
        EXPECT_EQ(HAUpdatePreHook(), 0);
        EXPECT_TRUE(velaha_.Calls().empty()) << "no tool is started";
        EXPECT_EQ(ReadFile(kHaHandlerScript), kHandlerText);
        RemoveTree(kHaPackageInfo);
        WriteFile(kHaRunningMarker, "");
        WriteFile(kHaRoleActiveMarker, "");
    }
}

// Only "--status" is asked, and the logged message carries the status text.
TEST_F(HaUpdatePreHookTest, UnhealthyPairIsSkippedWithoutFailure) {
    HealthyPair();
    velaha_.Set("status", "degraded\n");
    EXPECT_EQ(HAUpdatePreHook(), 0);
    EXPECT_TRUE(WaitForSyslog("HA is not healthy(degraded), skip run pre hook"));
    EXPECT_EQ(velaha_.Calls(), std::vector<std::string>{"--status"});
    EXPECT_EQ(ReadFile(kHaHandlerScript), kHandlerText);
}

// A missing answer and an answer of only a line break fail in the same way. Either one fails
// before any editing and before crm_node is called.
TEST_F(HaUpdatePreHookTest, MissingAnswersOfTheHaToolFail) {
    const struct {
        const char *name;
        const char *unset;    // the answer the tool does not give
        const char *emptied;  // or gives as an empty line
        const char *message;
    } cases[] = {
        {"no status", "status", nullptr, "Failed to get HA status"},
        {"no peer name", "remote-name", nullptr, "Failed to get remote host name"},
        {"blank peer name", nullptr, "remote-name", "Failed to get remote host name"},
        {"no peer address", "remote-drbdip", nullptr, "Failed to get remote drbd ip"},
        {"empty peer address line", nullptr, "remote-drbdip", "Failed to get remote drbd ip"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hooks_test::ClearLog();
        HealthyPair();
        if (c.unset != nullptr) {
            velaha_.Unset(c.unset);
        }
        if (c.emptied != nullptr) {
            velaha_.Set(c.emptied, "\n");
        }
        EXPECT_EQ(HAUpdatePreHook(), -1);
        EXPECT_TRUE(WaitForSyslog(c.message));
        EXPECT_EQ(ReadFile(kHaHandlerScript), kHandlerText) << "nothing is edited";
        EXPECT_TRUE(crmNode_.Calls().empty());
    }
}

TEST_F(HaUpdatePreHookTest, EditsTheHandlerCopiesItToThePeerAndSendsTheMessage) {
    HealthyPair();
    ASSERT_EQ(HAUpdatePreHook(), 0);

    const std::string edited = ReadFile(kHaHandlerScript);
    // "sh -n" parses the edited script without running it.
    EXPECT_EQ(testing_support::RunShell("/bin/sh -n " + std::string(kHaHandlerScript)), 0)
        << "the edited script is still valid shell:\n"
        << edited;
    const auto lines = Lines(edited);
    // The new branch must come before the STRUCT case. The lines just above that case, "}&" and
    // ";;", show that the new branch's body is a brace group started in the background.
    const int branch = LineIndex(lines, "\"UPDT_PRE\")");
    const int structCase = LineIndex(lines, "\"STRUCT  \")");
    ASSERT_GE(branch, 0) << edited;
    EXPECT_LT(branch, structCase);
    EXPECT_EQ(lines[static_cast<size_t>(branch) + 1], "log \"[UPDT_PRE]\"");
    EXPECT_EQ(lines[static_cast<size_t>(structCase) - 1], ";;");
    EXPECT_EQ(lines[static_cast<size_t>(structCase) - 2], "}&");
    EXPECT_NE(edited.find("grep standby|grep \"\\<$($HA_PREFIX/sbin/velaha --local-name)\\>\""),
              std::string::npos)
        << "sed leaves one backslash before each angle bracket";
    EXPECT_NE(edited.find("/bin/rm /tmp/ha/ha_remote_busy\n"), std::string::npos);
    // STANDBY appears only once, so the insertion does not duplicate the existing branches.
    EXPECT_EQ(CountLines(lines, "\"STANDBY\")"), 1);

    EXPECT_EQ(ReadFile(kPeerCopy), edited) << "the peer holds the edited script at the same path";
    // The order of the calls is pinned: status, then peer name, then peer address.
    EXPECT_EQ(velaha_.Calls(),
              (std::vector<std::string>{"--status", "--remote-name", "--remote-drbdip"}));
    // The peer name goes to crm_node without its line break.
    EXPECT_EQ(crmNode_.Calls(), (std::vector<std::string>{"--node=nodeB", "--mesg=UPDT_PRE", ""}));

    // The edit is not guarded: each run adds one more branch.
    ASSERT_EQ(HAUpdatePreHook(), 0);
    EXPECT_EQ(CountLines(Lines(ReadFile(kHaHandlerScript)), "\"UPDT_PRE\")"), 2)
        << "a second run inserts the branch again";
}

// A wrong password makes the peer refuse. The hook then fails before crm_node is ever called, so
// the copy comes before the message. With the password restored, crm_node exiting with 1 still
// lets the hook return 0.
TEST_F(HaUpdatePreHookTest, RsyncFailureFailsTheHookButCrmNodeStatusDoesNot) {
    HealthyPair();
    WriteFile(kPasswordFile, "not-the-secret\n");  // the peer refuses: rsync exits with 5
    chmod(kPasswordFile, 0600);
    EXPECT_EQ(HAUpdatePreHook(), -1);
    EXPECT_TRUE(WaitForSyslog("Failed to sync the updated handle ais file to remote"));
    EXPECT_FALSE(PathExists(kPeerCopy));
    EXPECT_TRUE(crmNode_.Calls().empty());

    WriteFile(kPasswordFile, "ha-cluster-secret\n");
    chmod(kPasswordFile, 0600);
    crmNode_.Set("exit", "1\n");
    EXPECT_EQ(HAUpdatePreHook(), 0) << "only a crm_node that did not run fails";
    EXPECT_TRUE(PathExists(kPeerCopy));
}

// With the handler removed, sed fails without logging and the hook goes on to rsync. It is rsync's
// failure that is logged and returned.
TEST_F(HaUpdatePreHookTest, FailingSedIsPassedOverToRsync) {
    HealthyPair();
    RemoveTree(kHaHandlerScript);  // sed exits with 2
    EXPECT_EQ(HAUpdatePreHook(), -1);
    EXPECT_TRUE(WaitForSyslog("Failed to sync the updated handle ais file to remote"));
    EXPECT_EQ(hooks_test::CountLogged("Failed to sed file"), 0);
}

}  // namespace
