// The message file's entry that tells the user why an update was refused ("extramsg"); it is
// written through a run's status channels (StatusChannels::StoreExtraMessage).
#pragma once

namespace updater {

// Key of the message file that carries the user-facing reason, and its line format.
inline constexpr char kExtraMessageKey[] = "extramsg";
inline constexpr char kMessageLineFormat[] = "%s=\"%s\"\n";

}  // namespace updater
