// Formats prefixed messages for the system log, and echoes them on a terminal when the program
// asked for that; keeps errno so that "%m" names the failure.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "vlib_error.h"
#include "vlib_log.h"

namespace vela {

namespace {

bool gEchoToTerminal = false;

// Measures the text with vsnprintf on a copy of args, because a va_list can be walked only once,
// then formats into a string of exactly that size; for "%d" with 42 the length is 2 and vsnprintf
// gets 3 bytes, the last for the terminator that std::string already keeps. An empty or failed
// format gives an empty string.
std::string FormatV(const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(length), '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// The printf attribute lets the compiler check each format string against its arguments.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

}  // namespace

bool EchoLogToTerminal() {
    const int savedErrno = errno;  // isatty sets it when the answer is no
    gEchoToTerminal = isatty(STDERR_FILENO) == 1;
    errno = savedErrno;
    return gEchoToTerminal;
}

std::string ErrorWordText() {
    const char *unit = VLIBCErrGetFile();
    // Only the low 16 bits of the error word are shown, as four hex digits: an error word of
    // 0x1002A prints as "[0x002A unit:line]".
    return Format("[0x%04X %s:%d]", static_cast<unsigned>(VLIBCErrGet()) & 0xFFFFu,
                  unit != nullptr ? unit : "(null)", VLIBCErrGetLine());
}

void LogMessage(int priority, LogPrefix prefix, const char *name, int line, bool withErrorWord,
                const char *format, ...) {
    // Saved first because formatting, allocation and syslog may change errno; the caller gets it
    // back at the end.
    const int savedErrno = errno;
    if (name == nullptr) {
        name = "(null)";
    }
    va_list args;
    va_start(args, format);
    // Without memory for the text the message is dropped; logging never throws.
    GuardAllocVoid(nullptr, 0, [&] {
        std::string message;
        if (prefix == LogPrefix::kUnitLine) {
            message = Format("%s:%d ", name, line);
        } else if (prefix == LogPrefix::kOperationLine) {
            message = Format("%s(%d): ", name, line);
        }
        // Restored just before the caller's format, so that "%m" names the errno the caller had,
        // not one left by building the prefix.
        errno = savedErrno;
        message += FormatV(format, args);
        if (withErrorWord) {
            message += ErrorWordText();
        }
        // The message goes in as an argument to "%s", so a "%" inside it is not read as a format
        // again.
        syslog(priority, "%s", message.c_str());
        if (gEchoToTerminal) {
            WriteErrorLine(message);
        }
    });
    va_end(args);
    errno = savedErrno;
}

void WriteErrorLine(const std::string &line) {
    const int savedErrno = errno;
    const std::string text = line + "\n";
    // Partial writes are continued and EINTR is retried; any other failure, or a write of nothing,
    // drops the rest of the line.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    errno = savedErrno;
}

}  // namespace vela
