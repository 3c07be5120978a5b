// The dry run's notes and their report as text or as JSON (built with json-c).
#include "updater/status/check_report.h"

#include <json-c/json.h>

#include <cstring>
#include <iterator>
#include <utility>

#include "updater/common/updater_settings.h"
#include "updater/status/update_outcome.h"
#include "vlib_scoped.h"

namespace updater {
namespace {

struct Notes {
    std::vector<CheckLine> lines;
    std::string reason;
    std::string keyId;
    std::string trustedComment;
};

Notes gNotes;

const char *ResultWord(CheckResult result) {
    switch (result) {
        case CheckResult::kOk:
            return "ok";
        case CheckResult::kFailed:
            return "failed";
        case CheckResult::kSkipped:
            return "skipped";
    }
    return "skipped";
}

const CheckLine *Noted(const char *name) {
    for (const CheckLine &line : gNotes.lines) {
        if (line.name == name) {
            return &line;
        }
    }
    return nullptr;
}

std::string Verdict(int status) {
    const int seen = status & 0xFF;
    if (seen == 0) {
        return "the update would proceed (0)";
    }
    return "the update would fail (" + std::to_string(seen) + "): " + ExitStatusMeaning(seen);
}

std::string PlainReport(int status, const std::vector<CheckLine> &lines) {
    std::string text;
    for (const CheckLine &line : lines) {
        char head[64];
        snprintf(head, sizeof(head), "%-17s %-8s", line.name.c_str(), ResultWord(line.result));
        text += head + line.detail + "\n";
    }
    if (!gNotes.reason.empty()) {
        text += "reason for the user: " + gNotes.reason + "\n";
    }
    return text + Verdict(status) + "\n";
}

void AddString(json_object *object, const char *key, const std::string &value) {
    json_object_object_add(object, key, json_object_new_string(value.c_str()));
}

std::string JsonReport(int status, const std::vector<CheckLine> &lines) {
    const int seen = status & 0xFF;
    vela::UniqueJson root(json_object_new_object());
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
    AddString(verdict, "key_id", gNotes.keyId);
    AddString(verdict, "trusted_comment", gNotes.trustedComment);
    AddString(verdict, "detail", signature.detail);
    json_object_object_add(root.get(), "signature", verdict);
    AddString(root.get(), "update_directory", GetSettings().szUpdateDir);
    json_object *checks = json_object_new_array();
    for (const CheckLine &line : lines) {
        json_object *check = json_object_new_object();
        AddString(check, "name", line.name);
        AddString(check, "result", ResultWord(line.result));
        AddString(check, "detail", line.detail);
        json_object_array_add(checks, check);
    }
    json_object_object_add(root.get(), "checks", checks);
    AddString(root.get(), "reason", gNotes.reason);
    const char *text = json_object_to_json_string_ext(
        root.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED);
    return std::string(text != nullptr ? text : "{}") + "\n";
}

}  // namespace

void NoteCheck(const char *name, CheckResult result, const std::string &detail) {
    if (GetSettings().dryRun == 0 || name == nullptr) {
        return;
    }
    for (CheckLine &line : gNotes.lines) {
        if (line.name == name) {
            line.result = result;
            line.detail = detail;
            return;
        }
    }
    gNotes.lines.push_back(CheckLine{name, result, detail});
}

void NoteSignature(const std::string &keyId, const std::string &trustedComment) {
    if (GetSettings().dryRun != 0) {
        gNotes.keyId = keyId;
        gNotes.trustedComment = trustedComment;
    }
}

void NoteUserReason(const std::string &text) {
    if (GetSettings().dryRun != 0) {
        gNotes.reason = text;
    }
}

std::vector<CheckLine> CheckLines() {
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
        lines.push_back(CheckLine{name, CheckResult::kSkipped,
                                  failed ? "not reached: the update stops at the first failure"
                                         : "not run in this mode"});
    }
    std::swap(lines[0], lines[1]);
    return lines;
}

std::string CheckReportText(int status, bool json) {
    const std::vector<CheckLine> lines = CheckLines();
    return json ? JsonReport(status, lines) : PlainReport(status, lines);
}

void ResetCheckReport() {
    gNotes = Notes();
}

}  // namespace updater
