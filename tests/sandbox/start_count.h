// The counting that the sandbox's start shims share: one process counts (the one that loaded the
// shim with its settings in the environment; its forked children and the programs they run do
// not), its numbered points, and the log they go to, one line in one write each, past every call
// a shim stands in front of. Header only: each shim is a library of its own.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace start_count {

// Writes `text` to the file `path` (opened with `flags`) in one write, bypassing every function
// a shim stands in front of.
inline void WriteRaw(const char *path, const std::string &text, int flags) {
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0644));
    if (fd < 0) {
        return;
    }
    (void)!syscall(SYS_write, fd, text.data(), text.size());
    syscall(SYS_close, fd);
}

// The counting process, its count and its log. Constant-initialised, so that it is ready before a
// shim's load-time constructor runs.
class Counter {
  public:
    // Makes this process the counting one, logging to `log` (nothing logged when it is null or
    // empty), and takes `settings` out of the environment, so that only this process acts on them.
    void Begin(const char *log, std::initializer_list<const char *> settings) {
        snprintf(log_, sizeof(log_), "%s", log != nullptr ? log : "");
        pid_ = getpid();
        for (const char *name : settings) {
            unsetenv(name);
        }
    }

    // Whether this is the counting process (not a forked child of it).
    bool Counting() const { return pid_ != 0 && getpid() == pid_; }

    // In a forked child: it counts nothing.
    void Leave() { pid_ = 0; }

    // The number of the next point.
    long Next() { return ++count_; }
    // Points counted so far.
    long Count() const { return count_; }

    // Appends `line` to the log in a single write.
    void Record(const std::string &line) const {
        if (log_[0] != '\0') {
            WriteRaw(log_, line + "\n", O_WRONLY | O_APPEND | O_CREAT);
        }
    }

  private:
    pid_t pid_ = 0;  // the counting process; 0 while the shim is idle
    long count_ = 0;
    char log_[4096] = {};
};

}  // namespace start_count
