// The message file's entry that tells the user why an update was refused ("extramsg"), and its
// writer.
#pragma once

namespace updater {

// Key of the message file that carries the user-facing reason, and its line format.
inline constexpr char kExtraMessageKey[] = "extramsg";
inline constexpr char kMessageLineFormat[] = "%s=\"%s\"\n";

// Stores `text` under `extramsg` in the message file. False when the write failed (the error
// word tells why); callers log that and keep their result.
bool StoreExtraMessage(const char *text);

}  // namespace updater
