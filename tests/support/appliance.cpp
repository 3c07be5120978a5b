// Test helpers for the appliance sandbox.
#include "support/appliance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

namespace fs = std::filesystem;

// An unreadable or missing path leaves the stream with nothing to copy, so the result is an empty
// string rather than an error.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Closing first flushes the buffer, so the check covers the write as well as the open; the
    // ASSERT returns from this function early and fails the running test.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool PathExists(const std::string &path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symlink still counts as existing.
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

void RemoveTree(const std::string &path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, which is why the pattern is a writable array rather
    // than a string literal.
    char pattern[] = "/tmp/test.XXXXXX";
    const char *made = mkdtemp(pattern);
    // When mkdtemp fails, path_ stays empty; the destructor then removes nothing, and operator/
    // yields paths such as "/name".
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        RemoveTree(path_);
    }
}

namespace {

std::vector<std::string> Lines(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    // getline drops each newline; a last line without one is still kept, and an empty file gives
    // no lines.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string EnvPath(const char *name) {
    const char *value = getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

// Each captured line reads "<priority>\t<ident[pid]: text>"; for example "11\tapp[42]: disk full"
// yields {11, "disk full"}, and lines without a tab are skipped.
std::vector<SyslogLine> SyslogLines() {
    std::vector<SyslogLine> result;
    for (const std::string &line : Lines(EnvPath("APPLIANCE_SYSLOG"))) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        std::string text = line.substr(tab + 1);
        size_t colon = text.find(": ");
        // Only the first ": " is cut, so a message that itself contains ": " keeps it; without one
        // the whole text after the tab is kept.
        if (colon != std::string::npos) {
            text = text.substr(colon + 2);
        }
        result.push_back({atoi(line.substr(0, tab).c_str()), text});
    }
    return result;
}

bool WaitForSyslog(const std::string &fragment, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The log is scanned before the deadline is checked, so even a zero limit looks once, and the
    // last look happens after the deadline has passed.
    for (;;) {
        for (const SyslogLine &line : SyslogLines()) {
            if (line.text.find(fragment) != std::string::npos) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ClearSyslog() {
    // The temporary stream truncates the file on opening and closes at the end of the statement.
    std::ofstream(EnvPath("APPLIANCE_SYSLOG"), std::ios::trunc);
}

std::vector<std::string> RecordedSleeps() {
    return Lines(EnvPath("APPLIANCE_SLEEP_LOG"));
}

int RunInChild(const std::function<int()> &body) {
    pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers and static destructors the child inherited from the test
        // program, so only the parent runs them.
        _exit(body());
    }
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

void SyncSyslog() {
    // Combining the pid with a per-process serial makes every marker unique, so a marker from an
    // earlier call cannot satisfy this wait.
    static int serial = 0;
    std::string marker = "sync-marker-";
    marker += std::to_string(getpid());
    marker += '-';
    marker += std::to_string(++serial);
    syslog(LOG_ERR, "%s", marker.c_str());
    ASSERT_TRUE(WaitForSyslog(marker));
}

std::vector<std::string> SyslogWith(const std::string &fragment) {
    std::vector<std::string> found;
    for (const auto &line : SyslogLines()) {
        if (line.text.find(fragment) != std::string::npos) {
            found.push_back(line.text);
        }
    }
    return found;
}

}  // namespace testing_support
