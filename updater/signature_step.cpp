// VerifyUpdateSignature: the trusted keys read, the verdict on the update directory reached, and
// the verdict reported (syslog, update log, the closing line's detail, the dry run's report).
#include "updater/signature_step.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "updater/common/fixed_paths.h"
#include "updater/common/result_codes.h"
#include "updater/run_state.h"
#include "updater/signature/update_signature.h"
#include "updater/status/check_report.h"
#include "updater/status/run_summary.h"
#include "updater/status/status_report.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace updater {
namespace {

constexpr char kUnit[] = "updater";
constexpr char kCheckName[] = "signature";

// `text` with every control character (but a tab, when kept) shown as '?': a name in the update's
// tree or a comment must not start a line of its own in the logs or steer a terminal.
std::string Printable(std::string text, bool keepTabs) {
    for (char &c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && !(keepTabs && c == '\t')) || byte == 0x7f) {
            c = '?';
        }
    }
    return text;
}

StepResult Refuse(const std::string &why) {
    const std::string reason = Printable(why, false);
    VLOG(LOG_ERR, "the update's signature check refused the update: %s", reason.c_str());
    WriteUpdateLog(("The update was refused by its signature check: " + reason).c_str());
    NoteFailureDetail(reason);
    NoteCheck(kCheckName, CheckResult::kFailed, reason);
    return Fail(kResultSignatureRefused, kStageSetUp, Next::kExitPath);
}

}  // namespace

StepResult VerifyUpdateSignature() {
    const signature::TrustedKeys keys = signature::LoadTrustedKeys(kTrustedKeysDir);
    for (const std::string &problem : keys.problems) {
        VLOG(LOG_ERR, "trusted key cannot be used: %s", problem.c_str());
    }
    if (!keys.configured) {
        VLOG(LOG_ERR, "the update's signature was not checked: no trusted key is installed in %s",
             kTrustedKeysDir);
        NoteCheck(kCheckName, CheckResult::kSkipped,
                  std::string("not checked: no trusted key is installed in ") + kTrustedKeysDir);
        return GoOn(kStageSetUp);
    }
    if (!signature::InitCrypto()) {
        return Refuse("the cryptography library cannot be initialised");
    }
    char path[PATH_MAX] = {};
    vela::UniqueFd dir(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || getcwd(path, sizeof(path)) == nullptr) {
        return Refuse(std::string("the update directory cannot be opened: ") + strerror(errno));
    }
    const signature::Verdict verdict = signature::VerifyUpdateDirectory(dir.get(), path, keys);
    const std::string comment = Printable(verdict.trustedComment, true);
    NoteSignature(verdict.keyId, comment);
    if (!verdict.verified) {
        return Refuse(verdict.reason);
    }
    const std::string said = "key " + verdict.keyId + ", trusted comment: " + comment;
    VLOG(LOG_ERR, "the update's signature verified: %s; %zu files checked", said.c_str(),
         verdict.files);
    WriteUpdateLog(("The update's signature verified: " + said).c_str());
    NoteCheck(kCheckName, CheckResult::kOk, "verified: " + said);
    return GoOn(kStageSetUp);
}

}  // namespace updater
