// Helpers for tests that run inside the appliance sandbox: files, the captured system log, the
// recorded pauses, and child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// Replaces `path` with `content` (mode 0644); fails the current test when it cannot.
void WriteFile(const std::string &path, const std::string &content);
bool PathExists(const std::string &path);
// Removes `path` and everything under it; a missing path is fine.
void RemoveTree(const std::string &path);

// A fresh, empty directory under /tmp, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct SyslogLine {
    int priority;      // severity and facility as sent
    std::string text;  // message text after "ident[pid]: "
};

// Everything the sandbox's syslog receiver captured so far.
std::vector<SyslogLine> SyslogLines();
// Waits (up to `limit`) until a captured message contains `fragment`; returns whether one did.
bool WaitForSyslog(const std::string &fragment,
                   std::chrono::milliseconds limit = std::chrono::seconds(5));
// Forgets what was captured so far.
void ClearSyslog();
// Waits until everything logged so far has been captured: the receiver takes messages in order,
// so a marker sent now arrives after them. Fails the current test when it does not arrive.
void SyncSyslog();
// Captured messages that contain `fragment`.
std::vector<std::string> SyslogWith(const std::string &fragment);

// Pauses recorded by the sleep shim ("sleep 5", "usleep 337", ...), one per line.
std::vector<std::string> RecordedSleeps();

// Runs `body` in a forked child and returns its wait status; the child exits with body's result.
int RunInChild(const std::function<int()> &body);

}  // namespace testing_support
