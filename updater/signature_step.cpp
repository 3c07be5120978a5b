// VerifyUpdateSignature: the trusted keys read, the verdict on the update directory reached, and
// the verdict reported (syslog, update log, the closing line's detail, the dry run's report).
#include "updater/signature_step.h"

#include <cstring>
#include <string>

#include "updater/common/fixed_paths.h"
#include "updater/common/result_codes.h"
#include "updater/signature/update_signature.h"
#include "vlib_log.h"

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

StepResult Refuse(Run &run, const std::string &why) {
    const std::string reason = Printable(why, false);
    VLOG(LOG_ERR, "the update's signature check refused the update: %s", reason.c_str());
    run.channels.Log(("The update was refused by its signature check: " + reason).c_str());
    run.channels.summary.NoteFailureDetail(reason);
    run.channels.notes.NoteCheck(kCheckName, CheckResult::kFailed, reason);
    return Fail(kResultSignatureRefused, kStageSetUp, Next::kExitPath);
}

}  // namespace

StepResult VerifyUpdateSignature(Run &run) {
    const signature::TrustedKeys keys = signature::LoadTrustedKeys(kTrustedKeysDir);
    for (const std::string &problem : keys.problems) {
        VLOG(LOG_ERR, "trusted key cannot be used: %s", problem.c_str());
    }
    if (!keys.configured) {
        VLOG(LOG_ERR, "the update's signature was not checked: no trusted key is installed in %s",
             kTrustedKeysDir);
        run.channels.notes.NoteCheck(
            kCheckName, CheckResult::kSkipped,
            std::string("not checked: no trusted key is installed in ") + kTrustedKeysDir);
        return GoOn(kStageSetUp);
    }
    if (!signature::InitCrypto()) {
        return Refuse(run, "the cryptography library cannot be initialised");
    }
    if (!run.updateDirFd) {
        return Refuse(run, std::string("the update directory cannot be opened: ") +
                               strerror(run.updateDirError));
    }
    run.signature.checked = true;
    run.signature.verdict =
        signature::VerifyUpdateDirectory(run.updateDirFd.get(), run.updateDir.c_str(), keys);
    const signature::Verdict &verdict = run.signature.verdict;
    const std::string comment = Printable(verdict.trustedComment, true);
    run.channels.notes.NoteSignature(verdict.keyId, comment);
    if (!verdict.verified) {
        return Refuse(run, verdict.reason);
    }
    const std::string said = "key " + verdict.keyId + ", trusted comment: " + comment;
    VLOG(LOG_ERR, "the update's signature verified: %s; %zu files checked", said.c_str(),
         verdict.files);
    run.channels.Log(("The update's signature verified: " + said).c_str());
    run.channels.notes.NoteCheck(kCheckName, CheckResult::kOk, "verified: " + said);
    return GoOn(kStageSetUp);
}

}  // namespace updater
