// String and Unicode utilities: tokenising into string lists, trimming (with the one-pair
// unquoting of key-value files), and ICU upper-casing and case-insensitive comparison.
#pragma once

#include <unicode/ucol.h>
#include <unicode/umachine.h>

#include "vlib_szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

// Next non-empty token of `*cursor`, cut in place as by strsep (the cursor moves past it); null
// when none is left or on a null argument.
char *VLIBCStrNextToken(char **cursor, const char *delims);
// Appends the non-empty tokens of `s` (split at any of `delims`) to `*plist`; `s` is not changed.
// Returns the number appended; -1 on a bad parameter (0x0D00), no memory (0x0200) or a failed
// append.
int VLIBCStrTok(const char *s, const char *delims, VLIBSzList **plist);
// As VLIBCStrTok, but every token counts, the empty ones between adjacent delimiters and at
// either end included.
int VLIBCStrSep(const char *s, const char *delims, VLIBSzList **plist);
// Splits `s` at its first '=' and appends the trimmed and unquoted key, then the value, to
// `*plist`. 0 on success; -1 on a bad parameter, no '=' or an empty key (0x0D00), no memory
// (0x0200) or a failed append.
int VLIBCStrSepPair(const char *s, VLIBSzList **plist);
// Removes space, tab, LF and CR at both ends of `s`, then one pair of enclosing double quotes.
// The result goes to `out` (which must hold strlen(s) + 1 bytes), or replaces `s` when `out` is
// null or `s`. Returns the result's length; -1 (0x0D00) for a null `s` or an `out` that starts
// inside `s` after its first byte.
int VLIBCStrTrimSpace(char *s, char *out);
// As VLIBCStrTrimSpace, removing the characters of `set` (null: " \t\n\r") and no quotes.
int VLIBCStrTrim(char *s, char *out, const char *set);

// The process-wide root-locale collator, opened on first use and never closed; null when it
// cannot be opened (0x0900; a later call tries again).
UCollator *VLIBCUnicodeOpenCollator(void);
// Upper-cases the terminated UTF-16 text `src` (root locale rules) into `*pdst`, a malloc'd
// buffer of `cap` code units that is enlarged with realloc (and `*pdst` updated) when the result
// and its terminator do not fit. Returns the length in code units; -1 on a bad parameter
// (0x0D00), no memory (0x0200) or an ICU failure (0x8000).
int VLIBCUnicodeUtf16StrUpper(const UChar *src, UChar **pdst, int cap);
// Compares UTF-8 texts ignoring case (both upper-cased, then ordered by the root collator):
// -1, 0 or 1 as `a` sorts before, equal to or after `b`; -2 on failure (0x0D00 null argument or
// text too long, 0x0200 no memory, 0x8000 invalid UTF-8 or ICU failure, 0x0900 no collator).
int VLIBCUnicodeUtf8StrCaseCmp(const char *a, const char *b);
// Upper-cases UTF-8 `src` into `dst` of `size` bytes: the whole text with its terminator when it
// fits, else the empty string (nothing at all when size is 0). Returns the upper-cased text's
// byte length whether or not it fitted; -1 on a bad parameter (0x0D00), no memory (0x0200) or
// invalid UTF-8 / ICU failure (0x8000).
int VLIBCUnicodeUtf8StrUpper(const char *src, char *dst, int size);

#ifdef __cplusplus
}

#include "vlib_scoped.h"

namespace vela {

// Longest UTF-8 text (in bytes) that the Unicode operations take: their UTF-16 and UTF-8 work
// buffers must stay within ICU's 32-bit lengths.
constexpr size_t kUnicodeMaxBytes = size_t{64} << 20;

// The terminated, upper-cased UTF-16 form of UTF-8 `text` under which the case-insensitive
// comparison sees it; null on failure (error word set as by VLIBCUnicodeUtf8StrCaseCmp).
UniqueMalloc<UChar> UnicodeUpperUtf16(const char *text);

}  // namespace vela
#endif
