// Pieces of the volume-wide compatibility check that read outside input: the user texts of the
// strings file, the value written to the reason file, and the office package's version.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "updater/common/fixed_paths.h"

namespace updater::checks {

// Keys of the reason file (kReasonFile), which tells the user interface whether the update may go
// on, and why.
inline constexpr char kReasonCanContinueKey[] = "can_continue";
inline constexpr char kReasonKey[] = "reason";

// A volume with at most this many bytes available is refused when it holds iSCSI LUNs.
inline constexpr uint64_t kLunFreeSpaceLimit = 104857600;

// Longest texts, in bytes: the whole reason, one hard-check reason or soft-check part, the
// package part, and a joined package list.
inline constexpr size_t kReasonMax = 8191;
inline constexpr size_t kPartMax = 511;
inline constexpr size_t kPackagePartMax = 8191;
inline constexpr size_t kPackageListMax = 2047;

// Whether a volume with `availBytes` available is short of room for its iSCSI LUNs.
inline bool LunSpaceIsLow(uint64_t availBytes) {
    return availBytes <= kLunFreeSpaceLimit;
}

// The user text `format` with its first "%s" replaced by `arg` and each "%%" by "%"; any other
// '%' stands for itself. Texts come from a file and are never handed to printf.
std::string FormatUserText(std::string_view format, std::string_view arg);

// `text` cut to at most `max` bytes, never inside a UTF-8 sequence.
std::string CutText(std::string_view text, size_t max);

// `text` as one reason-file value: CR and LF become spaces, so that no value starts a line.
std::string ReasonFileValue(std::string_view text);

// The text of `key` in the strings file `stringsPath`; empty (logged with the error word) when
// it cannot be read, is empty or longer than kReasonMax bytes.
std::string ReadUserText(const std::string &stringsPath, const char *key);

// The major number of the office package's `version` key in the INFO file `infoPath`: the
// leading decimal digits of its first "."-separated token. -1 (logged) when the key cannot be
// read, holds no token, or the token does not start with a digit.
int OfficeMajorVersion(const char *infoPath);

}  // namespace updater::checks
