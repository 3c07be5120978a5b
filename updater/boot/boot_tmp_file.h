// Fixed names under /tmp that the boot steps create and then fill through shell commands.
#pragma once

// Makes `path` a new, empty file of this process (mode 0644): a stale entry of that name is
// removed first, and the creation refuses to follow a symbolic link or to reuse an entry that
// appeared meanwhile, so nothing planted under the name redirects what is written to it. In a
// sticky /tmp the file then stays ours. 0, or -1 (logged) when it cannot be made.
int BootTmpFileCreate(const char *path);
