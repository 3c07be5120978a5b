// The one way messages reach the system log: a "%s:%d " (unit, line) or "%s(%d): " (operation,
// line) prefix or none, the text, and optionally the error word "[0x%04X %s:%d]" appended. A
// program run from a terminal may have the same messages echoed on standard error.
#pragma once

#include <syslog.h>

#include <string>

namespace vela {

enum class LogPrefix {
    kUnitLine,       // "%s:%d "
    kOperationLine,  // "%s(%d): "
    kNone,           // the text alone (name and line are not used)
};

// Formats the message and sends it with syslog at `priority` (errno is kept for "%m").
void LogMessage(int priority, LogPrefix prefix, const char *name, int line, bool withErrorWord,
                const char *format, ...) __attribute__((format(printf, 6, 7)));

// From now on every message also goes to standard error, one line each, when standard error is a
// terminal; otherwise nothing changes. Returns whether messages are echoed.
bool EchoLogToTerminal();

// Writes `line` and a newline to standard error, in one write where the terminal takes it whole;
// a failing standard error is given up on. Keeps errno.
void WriteErrorLine(const std::string &line);

// The error word as "[0x%04X %s:%d]", for messages that carry it in the middle of the text.
std::string ErrorWordText();

}  // namespace vela

// The calling unit defines `kUnit`, its component name.
#define VLOG(priority, format, ...)                                                      \
    ::vela::LogMessage((priority), ::vela::LogPrefix::kUnitLine, kUnit, __LINE__, false, \
                       format __VA_OPT__(, ) __VA_ARGS__)
// As VLOG, with the error word appended right after the text.
#define VLOG_ERRWORD(priority, format, ...)                                             \
    ::vela::LogMessage((priority), ::vela::LogPrefix::kUnitLine, kUnit, __LINE__, true, \
                       format __VA_OPT__(, ) __VA_ARGS__)
// Messages that the system sends without a source prefix.
#define VLOG_BARE(priority, format, ...)                                        \
    ::vela::LogMessage((priority), ::vela::LogPrefix::kNone, nullptr, 0, false, \
                       format __VA_OPT__(, ) __VA_ARGS__)
// The same (both names are in use).
#define VLOG_PLAIN(priority, format, ...) VLOG_BARE(priority, format __VA_OPT__(, ) __VA_ARGS__)
// "%s(%d): " messages of an operation named `name`.
#define VLOG_OP(priority, name, format, ...)                                                   \
    ::vela::LogMessage((priority), ::vela::LogPrefix::kOperationLine, (name), __LINE__, false, \
                       format __VA_OPT__(, ) __VA_ARGS__)
