// Status channels of an update: the progress file, the message file and the update log.
#pragma once

namespace updater {

inline constexpr char kProgressFile[] = "/tmp/update.progress";
inline constexpr char kMessageFile[] = "/tmp/update.message";
inline constexpr char kUpdateLogFile[] = "/var/log/velaupdate.log";

}  // namespace updater

// Writes `text` at the start of `path` (created when missing, never truncated) under an exclusive
// flock. The file is never opened through a symbolic link (a link at `path` gives -1). With `wait`
// set the lock is tried 21 times, 337 microseconds apart. Returns 0 when written, -1 when the file
// cannot be opened or created, -2 when the lock is refused, -3 when the write fails.
int WriteStatusFile(const char *path, const char *text, int wait);

// Writes "%c:%d:      " (stage letter, value capped at 100) to the progress file as
// WriteStatusFile does with `wait` set. The progress file's name lies in the shared /tmp: whatever
// stands there other than a regular file with one link (a symbolic link, a FIFO, a directory, a
// hard link) is cleared away and replaced by a new file. Callers ignore the result. A dry run
// writes nothing (0).
int WriteUpdateProgress(char stage, int value);

// Appends "<local time>\t<text>\n" to the update log and syncs it. A null text, or a dry run,
// writes nothing.
void WriteUpdateLog(const char *text);
