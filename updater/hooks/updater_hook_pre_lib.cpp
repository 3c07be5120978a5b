// HAUpdatePreHook: on the active node of a healthy high-availability pair, inserts the "UPDT_PRE"
// message branch into the cluster's message handler script, copies the script to the peer with
// rsync and sends the message there; the HA tool's last stream is closed on every way out.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "updater/common/fixed_paths.h"
#include "updater/hooks/updater_hook.h"
#include "vlib_ha.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

constexpr char kUnit[] = "updater_hook_pre_lib";

// The high-availability tool and the cluster's programs.
constexpr char kHaTool[] = "/usr/vela/velaha/sbin/velaha";

// With the HighAvailability package installed, the package's own hooks do this work.
constexpr char kRsyncPasswordOption[] = "--password-file=/qke/pwqg/xwopfi/qky/nrsgutqu/mwtvh.ov";
constexpr char kPreUpdateMessage[] = "UPDT_PRE";

// Inserts the "UPDT_PRE" case branch before every `"STRUCT  ")` line of the handler script.
constexpr char kInsertPreUpdateBranch[] =
    R"sed(/"STRUCT  ")/ i "UPDT_PRE")\nlog "[UPDT_PRE]"\n{\nwhile [ 1 ]; do\nif ([ -f /user@example.com ] || [ -f /upd@te_passv.pat ]) && [ "" != "$(/bin/crm status|grep standby|grep "\\<$($HA_PREFIX/sbin/velaha --local-name)\\>")" ]; then\nbreak\nfi\nsleep 1\ndone\ncount=0\nwhile [ 1 ]; do\nif [ -f /tmp/ha/ha_remote_busy ]; then\n/bin/rm /tmp/ha/ha_remote_busy\nfi\nif [ $count -ge 10 ]; then\nif [ "" != "$(/bin/crm status|grep Online|grep "\\<$($HA_PREFIX/sbin/velaha --local-name)\\>")" ]; then\nbreak\nfi\ncount=0\nelse\ncount=$(( count + 1 ))\nsleep 1\nfi\ndone\n}&\n;;)sed";

constexpr size_t kPeerLineSize = 1024;

// Whether the hook has anything to do on this node.
bool ShouldRun() {
    struct stat info {};
    return HAIsRunning() == 1 && HAIsRoleActive() == 1 &&
           lstat(updater::kHaPackageInfo, &info) != 0;
}

static_assert(VLIB_FORK_CLEAN == 0xBB, "rsync runs with the clean child set-up");

// The first word the HA tool prints for `option` into `word` (`format` bounds it); false when the
// tool cannot be started or prints no word.
bool QueryWord(const char *option, const char *format, char *word) {
    vela::UniquePopen tool(VLIBCProcPopen(kHaTool, "r", option, nullptr));
    return tool && fscanf(tool.get(), format, word) == 1;
}

// Whether the pair is healthy; -1 when the HA tool gives no status.
int PairIsHealthy() {
    char status[64] = {};
    if (!QueryWord("--status", "%63s\n", status)) {
        VLOG(LOG_ERR, "Failed to get HA status");
        return -1;
    }
    if (strcmp(status, "healthy") != 0) {
        VLOG(LOG_ERR, "HA is not healthy(%s), skip run pre hook", status);
        return 0;
    }
    return 1;
}

// Reads the peer's replication-link address, the first line of "--remote-drbdip", without its line
// break. The stream stays with the caller until the hook ends.
bool ReadPeerAddress(vela::UniquePopen &tool, char (&address)[kPeerLineSize]) {
    tool.reset(VLIBCProcPopen(kHaTool, "r", "--remote-drbdip", nullptr));
    if (!tool || VLIBCProcFgets(address, sizeof(address), tool.get()) == nullptr) {
        return false;
    }
    const size_t length = strlen(address);
    if (length > 0 && address[length - 1] == '\n') {
        address[length - 1] = '\0';
    }
    return address[0] != '\0';
}

int CopyHandlerToPeer(const char *peerAddress) {
    const std::string destination = std::string("root@") + peerAddress + "::velaha_root";
    return VLIBCProcExecl(vela::program::kRsync, VLIB_FORK_CLEAN, "--port=874", "-ltsRcp",
                          kRsyncPasswordOption, updater::kHaHandlerScript, destination.c_str(),
                          nullptr);
}

}  // namespace

int HAUpdatePreHook(void) {
    if (!ShouldRun()) {
        return 0;
    }
    const int healthy = PairIsHealthy();
    if (healthy <= 0) {
        return healthy;
    }
    char peerName[kPeerLineSize] = {};
    if (!QueryWord("--remote-name", "%1023s\n", peerName) || peerName[0] == '\0') {
        VLOG(LOG_ERR, "Failed to get remote host name");
        return -1;
    }
    vela::UniquePopen addressTool;
    char peerAddress[kPeerLineSize] = {};
    if (!ReadPeerAddress(addressTool, peerAddress)) {
        VLOG(LOG_ERR, "Failed to get remote drbd ip");
        return -1;
    }
    // Only a sed that did not run to its end fails the hook; its exit status is not looked at.
    if (VLIBCProcExeclClean(vela::program::kSed, "-i", kInsertPreUpdateBranch,
                            updater::kHaHandlerScript) < 0) {
        VLOG(LOG_ERR, "Failed to sed file: %s", updater::kHaHandlerScript);
        return -1;
    }
    if (CopyHandlerToPeer(peerAddress) != 0) {
        VLOG(LOG_ERR, "Failed to sync the updated handle ais file to remote");
        return -1;
    }
    const std::string nodeOption = std::string("--node=") + peerName;
    const std::string messageOption = std::string("--mesg=") + kPreUpdateMessage;
    if (VLIBCProcExeclClean(vela::program::kCrmNode, nodeOption.c_str(), messageOption.c_str()) <
        0) {
        VLOG(LOG_ERR, "Failed to send ais to remote");
        return -1;
    }
    return 0;
}
