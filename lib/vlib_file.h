// Key-value configuration files (`key=value` lines, ';'/'#' comment lines, `[section]` headers),
// read and written one key or many keys at a time, plus directory listing and line matching.
//
// The format, binding for every reader and writer of the system:
// - Lines end with LF; the last one may lack it; lines may be of any length. A NUL byte ends the
//   text of its line as far as keys and values go (the rest of the line is kept when copied).
// - A comment line starts with ';' or '#' in its very first byte.
// - The key is the first non-empty piece of the line split at '=', with blanks (space, tab, CR,
//   LF) trimmed at both ends and then one enclosing pair of '"' removed; keys compare byte for
//   byte. The value is the rest of the line after the '=' that ends the key piece, trimmed and
//   unquoted the same way. A line without '=', or whose '=' is directly followed by the line end,
//   has no value; a value part of blanks only is the empty value.
// - Writers emit format(key, value) with a printf-like format whose only conversions are "%s"
//   (at most two: key, then value) and "%%"; the default is "%s=%s\n".
#pragma once

#include "vlib_szhash.h"
#include "vlib_szlist.h"

#ifdef __cplusplus
#include <cstdio>
extern "C" {
#else
#include <stdio.h>
#endif

// Flag of VLIBCFileGetKeyValue: keep scanning, a later line with the key replaces the result.
enum { VLIB_KV_LAST_MATCH = 0x001 };

// Flags of VLIBCFileEnumDir and VLIBCFileLineMatch.
enum {
    VLIB_MATCH_PREFIX = 0x002,  // the pattern must match at the start of the text
    VLIB_MATCH_SUFFIX = 0x004,  // ... at the end (before the text's last LF, if any)
    VLIB_ENUM_DIRS = 0x040,     // list directories
    VLIB_ENUM_FILES = 0x080,    // list regular files (neither bit: both kinds)
    VLIB_MATCH_NOCASE = 0x400,  // compare upper-cased (Unicode) texts
};

// Reads the value of `key` from the key-value file `path` into `buf` of `size` bytes. The first
// line carrying the key decides (flag VLIB_KV_LAST_MATCH: the last). A null `buf` with size 0
// asks for the length only. Returns the value's length plus one; 0 when no line carries the key
// with a value (0x2000); -1 on a bad parameter (0x0D00: null path or key, negative flags, null
// buffer with a size), a file that cannot be opened or is a directory (0x0900), a read error
// (0x0A00), or a value that does not fit (0x0100; with a negative size no value fits).
int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags);

// Sets `key` to `value` in `path`, written as format(key, value) (null format: "%s=%s\n"): the
// first line carrying the key is replaced (keeping the key text as it stood), later ones are
// dropped, a missing key is appended on a line of its own. The file is replaced atomically by a
// temporary "<path>.XXXXXX" beside it that keeps the old owner, group and mode; a missing file
// is created the same way with the process's default permissions. Returns 1; -1 on a bad
// parameter (0x0D00: null argument, an LF in key or value, a format with other conversions), a
// path that cannot be opened or is not a regular file (0x0900), a failed status read (0x2700),
// a failed read or write (0x0B00), or a failed rename (0x2800). On failure the file is untouched
// and no temporary file is left.
int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);

// 1 when the value of `key` in `path` equals `expected` ignoring ASCII case; 0 otherwise, also
// on any failure (a null argument sets 0x0D00; a failed read is logged at debug priority).
int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected);

// Makes sure `path` exists: an existing regular file is left alone, anything else is opened for
// writing (created or truncated). 0 on success; -1 on a null path (0x0D00) or when it cannot be
// opened (0x0900), both logged.
int VLIBCFileTouch(const char *path);

// 1 when `path` exists and is a regular file (symbolic links followed); 0 otherwise.
int VLIBCFileIsRegular(const char *path);

// Appends the names of the `[section]` headers of `path` to `*plist` (which may move). Returns the
// list's count afterwards; -1 on a bad parameter (0x0D00), an open failure (0x0900), a read error
// (0x0A00), a failed append, or a header line longer than 1023 bytes (error word untouched).
int VLIBCFileEnumSection(const char *path, VLIBSzList **plist);

// 1 when the text `line` (not a comment) carries `key`; 0 otherwise (a null argument sets
// 0x0D00). Writes a terminator into `line` where the '=' after its key piece stood.
int VLIBCFileLineKeyMatch(char *line, const char *key);

// 1 when `key` of the factory defaults file reads "yes" ignoring case; else 0.
int VLIBCConfKeyIsYes(const char *key);

// VLIBCConfKeyIsYes("supportraid"), read on the first call and remembered for the process.
int VLIBCConfSupportRaid(void);

// Reads keys of `path` into `*phash` (which may move): the first non-empty piece of a line split
// at any of the characters of `sep` is the key, the rest after that separator the value, both
// trimmed and unquoted; comment lines and lines without a separator are skipped. With a
// non-empty list of wanted keys, only those are read, the first line of each deciding, and
// reading stops once all were found; without one, every key is read and a later line wins.
// Returns the hash's count afterwards; -1 on a bad parameter (0x0D00), no memory (0x0200), an
// open failure or a directory (0x0900), a read error (0x0A00) or a failed store.
int VLIBCFileGetKeys(const char *path, const VLIBSzList *keys, VLIBSzHash **phash, const char *sep);

// Reads every `key=value` pair of `path` (split at the first '=' as by VLIBCStrSepPair) into
// `*phash`, a later line winning; lines without '=' or with an empty key are skipped. Returns the
// hash's count afterwards; -1 on a bad parameter (0x0D00), an open failure or a directory
// (0x0900), a read error (0x0A00) or a failed store.
int VLIBCFileGetPair(const char *path, VLIBSzHash **phash);

// Rewrites `path` in one pass: a line whose key is in `remove` is dropped, the first line whose
// key is in `set` is replaced by format(key, value) (null format: "%s=%s\n"), and the keys of
// `set` left over are appended. Both hashes are consumed: every key written or dropped is taken
// out of them. The file is replaced atomically and keeps owner, group and mode; a missing file
// is created with mode 0644 for the real user and group. Returns the number of lines replaced,
// dropped or appended; -1 on a bad parameter (0x0D00: null path or set, a bad format, an entry
// of `set` that the format cannot carry), an open failure or a path that is not a regular file
// (0x0900), a failed status read (0x2700), a failed read or write (0x0B00) or a failed rename
// (0x2800). On failure the file is untouched and no temporary file is left.
int VLIBCFileSetKeys(const char *path, VLIBSzHash *set, VLIBSzHash *remove, const char *format);

// The per-line step of VLIBCFileSetKeys for the line text `line`: 1 when the line was dropped
// (its key taken out of `remove`) or written to `out` as format(key, value) (its key taken out of
// `set`); 0 when the line stays as it is (comments, blank lines, other keys); -1 on a bad
// parameter (0x0D00), no memory (0x0200) or a failed write (0x0B00). Here a line is trimmed and
// unquoted before the comment test.
int VLIBILineKeyMoveHash2File(const char *line, FILE *out, VLIBSzHash *set, VLIBSzHash *remove,
                              const char *format);

// Appends to `*plist` (which may move) the names of the entries of `dir` (not "." and "..") that
// are directories (VLIB_ENUM_DIRS) or regular files (VLIB_ENUM_FILES; neither flag: both),
// symbolic links followed, and that match `pattern` (VLIBCFileLineMatch with `flags`) when one
// is given. Returns the list's count afterwards; -1 on a bad parameter (0x0D00), an open failure
// (0x0900), a read error (0x0A00) or a failed append.
int VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBSzList **plist, int flags);

// 1 when `pattern` occurs in `text` (at its start with VLIB_MATCH_PREFIX, at its end, before its
// last LF if any, with VLIB_MATCH_SUFFIX, anywhere otherwise; upper-cased first with
// VLIB_MATCH_NOCASE); 0 otherwise, always for a text starting with ';' or '#', and on failure
// (0x0D00 null argument or negative flags, 0x0200 no memory, or a failed upper-casing).
int VLIBCFileLineMatch(const char *text, const char *pattern, int flags);

// Appends the lines of `path` to `*plist` (which may move) in pieces of at most 1023 bytes (a
// line keeps its LF; a longer line arrives in several pieces). 0 when the whole file was read;
// -1 on a bad parameter (0x0D00), an open failure or a directory (0x0900), a read error (0x0A00)
// or a failed append.
int VLIBCFileReadLines(const char *path, VLIBSzList **plist);

#ifdef __cplusplus
}

namespace vela {

// The system settings and their factory defaults.
inline constexpr char kSystemInfoConf[] = "/etc/velainfo.conf";
inline constexpr char kDefaultsInfoConf[] = "/etc.defaults/velainfo.conf";
// Line format of writers that are given none.
inline constexpr char kDefaultKeyValueFormat[] = "%s=%s\n";

}  // namespace vela
#endif
