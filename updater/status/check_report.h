// The report of a dry run (--check): one line per check the update runs before it would change
// anything, with its result and a detail. The checks note their outcome here as they run; outside
// a dry run the notes are dropped, so an update behaves exactly as without them.
#pragma once

#include <string>
#include <vector>

namespace updater {

enum class CheckResult { kOk, kFailed, kSkipped };

// The checks of a dry run: the signature's verdict first, then the others in the order the
// update runs them (the signature is checked once the update directory is entered).
inline constexpr const char *kCheckNames[] = {
    "signature",      "update directory", "update version", "system partition",
    "system version", "upgrade path",     "model",          "data volume",
    "system on disk", "boot partition",   "boot files",     "boot backup",
    "checksums",      "target volume",
};

struct CheckLine {
    std::string name;
    CheckResult result = CheckResult::kSkipped;
    std::string detail;
};

// The notes of one run's checks, kept only in a dry run, and the dry run's report.
class CheckNotes {
  public:
    // `kept`: whether notes are kept (a dry run); otherwise every note is dropped.
    explicit CheckNotes(bool kept = false) : kept_(kept) {}

    // Notes the outcome of check `name` (one of kCheckNames); a later note of the same check
    // replaces an earlier one.
    void NoteCheck(const char *name, CheckResult result, const std::string &detail);

    // The key id and the trusted comment of the update's signature, as read (empty when none
    // was).
    void NoteSignature(const std::string &keyId, const std::string &trustedComment);

    // The reason the update would have left for the user in the message file.
    void NoteUserReason(const std::string &text);

    // Every check of kCheckNames in order: the noted ones as noted; the others skipped, as not
    // reached after a failure or as not run in this mode.
    std::vector<CheckLine> CheckLines() const;

    // The report printed to standard output for a dry run of the update in `updateDir` that
    // ended with `status`: a line per check and a verdict line, or with `json` a JSON document
    // {"status", "meaning", "proceed", "signature": {"result", "key_id", "trusted_comment",
    // "detail"}, "update_directory", "checks": [{"name", "result", "detail"}], "reason"}.
    std::string ReportText(int status, bool json, const std::string &updateDir) const;

  private:
    const CheckLine *Noted(const char *name) const;
    std::string PlainReport(int status, const std::vector<CheckLine> &lines) const;
    std::string JsonReport(int status, const std::vector<CheckLine> &lines,
                           const std::string &updateDir) const;

    bool kept_ = false;
    std::vector<CheckLine> lines_;
    std::string reason_;
    std::string keyId_;
    std::string trustedComment_;
};

}  // namespace updater
