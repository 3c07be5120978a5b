// The dry run's notes and their report as text or as JSON (built with json-c).
#include "updater/status/check_report.h"

#include <json-c/json.h>

#include <cstring>
#include <iterator>
#include <utility>

#include "updater/status/update_outcome.h"
#include "vlib_scoped.h"

namespace updater {
namespace {

// Maps a result to the word both reports use: "ok", "failed" or "skipped".
const char *ResultWord(CheckResult result) {
    switch (result) {
        case CheckResult::kOk:
            return "ok";
        case CheckResult::kFailed:
            return "failed";
        case CheckResult::kSkipped:
            return "skipped";
    }
    // Reached only by a value outside the three enumerators, which is reported as skipped.
    return "skipped";
}

}  // namespace

// Linear search of the noted lines by name. Because NoteCheck replaces rather than appends a
// repeated name, the first match is the only one.
const CheckLine *CheckNotes::Noted(const char *name) const {
    for (const CheckLine &line : lines_) {
        if (line.name == name) {
            return &line;
        }
    }
    return nullptr;
}

namespace {

// The dry run's closing verdict from the low byte of `status`: 0 proceeds; any other value fails
// and is followed by ExitStatusMeaning of that byte.
std::string Verdict(int status) {
    // Only the low byte counts, so a status of 277 reads as 21 and a status of 256 reads as 0.
    const int seen = status & 0xFF;
    if (seen == 0) {
        return "the update would proceed (0)";
    }
    return "the update would fail (" + std::to_string(seen) + "): " + ExitStatusMeaning(seen);
}

}  // namespace

std::string CheckNotes::PlainReport(int status, const std::vector<CheckLine> &lines) const {
    std::string text;
    for (const CheckLine &line : lines) {
        char head[64];
        // Pads the name to 17 columns and the result word to 8, so "signature" and kOk give a
        // 26-character head before the detail. Every name in kCheckNames fits within the 64-byte
        // buffer.
        snprintf(head, sizeof(head), "%-17s %-8s", line.name.c_str(), ResultWord(line.result));
        text += head + line.detail + "\n";
    }
    // The user's reason line appears only when NoteUserReason stored a non-empty text.
    if (!reason_.empty()) {
        text += "reason for the user: " + reason_ + "\n";
    }
    return text + Verdict(status) + "\n";
}

namespace {

void AddString(json_object *object, const char *key, const std::string &value) {
    json_object_object_add(object, key, json_object_new_string(value.c_str()));
}

}  // namespace

// Builds the root object, then adds the signature object taken from the first line, then the full
// checks array. This depends on CheckLines putting the signature first and never returning an
// empty list.
std::string CheckNotes::JsonReport(int status, const std::vector<CheckLine> &lines,
                                   const std::string &updateDir) const {
    const int seen = status & 0xFF;
    vela::UniqueJson root(json_object_new_object());
    // Without a root object, the report falls back to an empty JSON object.
    if (!root) {
        return "{}\n";
    }
    json_object_object_add(root.get(), "status", json_object_new_int(seen));
    AddString(root.get(), "meaning", ExitStatusMeaning(seen));
    json_object_object_add(root.get(), "proceed", json_object_new_boolean(seen == 0));
    // The signature's verdict, first.
    const CheckLine &signature = lines.front();
    json_object *verdict = json_object_new_object();
    AddString(verdict, "result", ResultWord(signature.result));
    AddString(verdict, "key_id", keyId_);
    AddString(verdict, "trusted_comment", trustedComment_);
    AddString(verdict, "detail", signature.detail);
    json_object_object_add(root.get(), "signature", verdict);
    AddString(root.get(), "update_directory", updateDir);
    json_object *checks = json_object_new_array();
    for (const CheckLine &line : lines) {
        json_object *check = json_object_new_object();
        AddString(check, "name", line.name);
        AddString(check, "result", ResultWord(line.result));
        AddString(check, "detail", line.detail);
        json_object_array_add(checks, check);
    }
    json_object_object_add(root.get(), "checks", checks);
    AddString(root.get(), "reason", reason_);
    const char *text = json_object_to_json_string_ext(
        root.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED);
    // A null serialisation also falls back to "{}".
    return std::string(text != nullptr ? text : "{}") + "\n";
}

// Outside a dry run, or without a name, the note is dropped. A repeated name overwrites its
// earlier line in place, so the check keeps its first position.
void CheckNotes::NoteCheck(const char *name, CheckResult result, const std::string &detail) {
    if (!kept_ || name == nullptr) {
        return;
    }
    for (CheckLine &line : lines_) {
        if (line.name == name) {
            line.result = result;
            line.detail = detail;
            return;
        }
    }
    lines_.push_back(CheckLine{name, result, detail});
}

void CheckNotes::NoteSignature(const std::string &keyId, const std::string &trustedComment) {
    if (kept_) {
        keyId_ = keyId;
        trustedComment_ = trustedComment;
    }
}

void CheckNotes::NoteUserReason(const std::string &text) {
    if (kept_) {
        reason_ = text;
    }
}

// Walks the names with "update directory" ahead of "signature", so a failure there marks the
// signature as not reached. Then it swaps the signature's line back to the front.
std::vector<CheckLine> CheckNotes::CheckLines() const {
    // The signature is checked once the update directory is entered: its line is decided in that
    // order, and shown first.
    std::vector<const char *> order(std::begin(kCheckNames), std::end(kCheckNames));
    std::swap(order[0], order[1]);
    std::vector<CheckLine> lines;
    bool failed = false;
    for (const char *name : order) {
        const CheckLine *noted = Noted(name);
        if (noted != nullptr) {
            lines.push_back(*noted);
            failed = failed || noted->result == CheckResult::kFailed;
            continue;
        }
        // A check never noted counts as not reached once an earlier check in the walk order has
        // failed. Otherwise it counts as not run in this mode.
        lines.push_back(CheckLine{name, CheckResult::kSkipped,
                                  failed ? "not reached: the update stops at the first failure"
                                         : "not run in this mode"});
    }
    std::swap(lines[0], lines[1]);
    return lines;
}

// Both formats are built from the same CheckLines list.
std::string CheckNotes::ReportText(int status, bool json, const std::string &updateDir) const {
    const std::vector<CheckLine> lines = CheckLines();
    return json ? JsonReport(status, lines, updateDir) : PlainReport(status, lines);
}

}  // namespace updater
