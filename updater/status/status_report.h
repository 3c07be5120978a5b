// Status channels of an update: the progress file, the message file and the update log.
#pragma once

#include "updater/common/fixed_paths.h"

// Writes `text` at the start of `path` (created when missing, never truncated) under an exclusive
// flock. The file is never opened through a symbolic link (a link at `path` gives -1). With `wait`
// set the lock is tried 21 times, 337 microseconds apart. Returns 0 when written, -1 when the file
// cannot be opened or created, -2 when the lock is refused, -3 when the write fails.
int WriteStatusFile(const char *path, const char *text, int wait);

// Writes "%c:%d:      " (stage letter, value capped at 100) to the progress file as
// WriteStatusFile does with `wait` set. The progress file's name lies in the shared /tmp: whatever
// stands there other than a regular file with one link that this process owns and nobody else
// may write (a symbolic link, a FIFO, a directory, a hard link, another user's file, a file others
// may write) is cleared away and replaced by a new file, which others may not write. Callers
// ignore the result.
int WriteUpdateProgress(char stage, int value);

// The run's last progress line (its outcome, success or failure, or a rejected command line):
// written as WriteUpdateProgress writes, and when that fails (a reader holds the lock past the
// attempts, the file cannot be opened or written), a new file holding the line is put in place of
// the old one (written beside it, synced, renamed onto the name), so that no holder of a lock can
// keep the outcome out of the file. 0 when the line reached the file; otherwise the in-place
// write's result.
int WriteFinalUpdateProgress(char stage, int value);

// Appends "<local time>\t<text>\n" to the update log and syncs it. A null text writes nothing.
void WriteUpdateLog(const char *text);
