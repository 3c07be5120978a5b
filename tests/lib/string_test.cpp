// Tokenising into string lists and trimming: empty tokens, the key=value split, the one-pair
// unquoting, and where the trimmed text may be written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_string.h"
#include "vlib_szlist.h"

using testing_support::ClearErrorWord;
using testing_support::Items;

namespace {

using Strings = std::vector<std::string>;

// Owns one list for a single test and frees it on scope exit. Calls that may move the list to a
// bigger block receive &p, so the owner always frees the block the list now lives in.
struct List {
    VLIBSzList *p = VLIBCSzListAlloc(0);
    ~List() { VLIBCSzListFree(p); }
};

// VLIBCStrTok drops empty tokens, while VLIBCStrSep keeps them, so n delimiters give n+1 items.
// For ",a,,b," the four commas give five Sep items and two Tok items. For an empty input, Sep
// still gives one empty item and Tok gives none. An empty delimiter set leaves the whole text as
// one token.
TEST(StrTokSep, TokensWithAndWithoutEmptyOnes) {
    struct Case {
        const char *s;
        const char *delims;
        Strings tok;
        Strings sep;
    } cases[] = {
        {",a,,b,", ",", {"a", "b"}, {"", "a", "", "b", ""}},
        {"", ",", {}, {""}},
        {"abc", ",", {"abc"}, {"abc"}},
        {"a b\tc\n", " \t\n", {"a", "b", "c"}, {"a", "b", "c", ""}},
        {"a,b", "", {"a,b"}, {"a,b"}},
        {",,,", ",", {}, {"", "", "", ""}},
        {"1.2.3", ".", {"1", "2", "3"}, {"1", "2", "3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.s + "\" by \"" + c.delims + "\"");
        // The input is copied first so the last check can show that neither call cuts or changes
        // the source text.
        const std::string original = c.s;
        List tok;
        // Each call returns the number of items it appended, which here is the whole list because
        // the list starts empty.
        EXPECT_EQ(VLIBCStrTok(c.s, c.delims, &tok.p), static_cast<int>(c.tok.size()));
        EXPECT_EQ(Items(tok.p), c.tok);
        List sep;
        EXPECT_EQ(VLIBCStrSep(c.s, c.delims, &sep.p), static_cast<int>(c.sep.size()));
        EXPECT_EQ(Items(sep.p), c.sep);
        EXPECT_EQ(original, c.s);
    }
}

// A list that already holds "first" gets 200 more tokens. The return value counts only the new
// tokens, while count covers all 201 items.
TEST(StrTokSep, AppendsAfterExistingItemsAndGrowsTheList) {
    List list;
    ASSERT_EQ(VLIBCSzListPush(&list.p, "first"), 0);
    std::string many;
    for (int i = 0; i < 200; ++i) {
        many += "token" + std::to_string(i) + " ";
    }
    // The trailing space would make an empty last token, but Tok drops it, so exactly 200 are
    // appended.
    EXPECT_EQ(VLIBCStrTok(many.c_str(), " ", &list.p), 200);
    EXPECT_EQ(list.p->count, 201);
    EXPECT_STREQ(list.p->items[0], "first");
    EXPECT_STREQ(list.p->items[200], "token199");
    // 200 tokens of up to nine bytes plus their slots cannot fit in 512 bytes, so the list must
    // have moved to a larger block through &list.p.
    EXPECT_GT(list.p->capacity, 512);
}

// Each of the four inputs makes both functions fail with -1 and VLIB_ERR_BAD_PARAM: a null text, a
// null delimiter set, a null list address, and an address that holds a null list.
TEST(StrTokSep, BadParameters) {
    List list;
    VLIBSzList *none = nullptr;
    for (auto op : {VLIBCStrTok, VLIBCStrSep}) {
        for (auto [s, delims, plist] :
             {std::tuple{(const char *)nullptr, ",", &list.p},
              std::tuple{"a", (const char *)nullptr, &list.p},
              std::tuple{"a", ",", (VLIBSzList **)nullptr}, std::tuple{"a", ",", &none}}) {
            // The error word is cleared before every call so that the check that follows reflects
            // this call alone.
            ClearErrorWord();
            EXPECT_EQ(op(s, delims, plist), -1);
            EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
        }
    }
    // None of the failed calls appended anything to the list they were given.
    EXPECT_EQ(list.p->count, 0);
}

// The cursor walks a writable buffer. Each call skips leading delimiters, ends the token in place,
// and moves the cursor past it. Once only delimiters remain, the call returns null and sets the
// cursor to null.
TEST(StrNextToken, SkipsEmptyTokensAndCutsInPlace) {
    // The function writes terminators into the text, so the text must be a writable array and not
    // a string literal.
    char text[] = "::one::two:";
    char *cursor = text;
    EXPECT_STREQ(VLIBCStrNextToken(&cursor, ":"), "one");
    EXPECT_STREQ(VLIBCStrNextToken(&cursor, ":"), "two");
    // After "two" only a single ':' is left, so the third call finds no token.
    EXPECT_EQ(VLIBCStrNextToken(&cursor, ":"), nullptr);
    EXPECT_EQ(cursor, nullptr);
    // A cursor that is already null keeps returning null, and so does a null cursor address on the
    // next line.
    EXPECT_EQ(VLIBCStrNextToken(&cursor, ":"), nullptr);
    EXPECT_EQ(VLIBCStrNextToken(nullptr, ":"), nullptr);
    char other[] = "x";
    cursor = other;
    // A null delimiter set returns null even though text is still left to read.
    EXPECT_EQ(VLIBCStrNextToken(&cursor, nullptr), nullptr);
}

// The split happens at the first '=', and each side loses its surrounding blanks and then one pair
// of double quotes. The value may end up empty, but the key may not. A text with no '=' fails.
TEST(StrSepPair, SplitsAtTheFirstEqualsSign) {
    struct Case {
        const char *s;
        Strings want;  // empty: the split fails with 0x0D00
    } cases[] = {
        {" key = \"v=1\" ", {"key", "v=1"}},
        {"key=", {"key", ""}},
        {"key = \"\"", {"key", ""}},
        {"\"quoted key\"=\t'single' \r\n", {"quoted key", "'single'"}},
        {"a=b=c", {"a", "b=c"}},
        {"=v", {}},
        {"  \"\" = v", {}},
        {"novalue", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        List list;
        ClearErrorWord();
        // On failure the function returns -1, sets VLIB_ERR_BAD_PARAM and appends nothing, so
        // count stays 0.
        if (c.want.empty()) {
            EXPECT_EQ(VLIBCStrSepPair(c.s, &list.p), -1);
            EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
            EXPECT_EQ(list.p->count, 0);
        } else {
            // On success the function returns 0, not a count, and appends exactly two items: the
            // key and then the value.
            EXPECT_EQ(VLIBCStrSepPair(c.s, &list.p), 0);
            EXPECT_EQ(Items(list.p), c.want);
        }
    }
    // Null text, a null list address and an address that holds a null list all return -1.
    List list;
    VLIBSzList *none = nullptr;
    EXPECT_EQ(VLIBCStrSepPair(nullptr, &list.p), -1);
    EXPECT_EQ(VLIBCStrSepPair("a=b", nullptr), -1);
    EXPECT_EQ(VLIBCStrSepPair("a=b", &none), -1);
}

// Space, tab, CR and LF are trimmed from both ends, while \v and \f are kept. After that, one pair
// of double quotes is removed if the text is at least two bytes long and both ends are '"'. What
// was inside the quotes is not trimmed again, so " \" a \" " becomes " a ". The return value is
// the length of the result.
TEST(StrTrimSpace, BlanksThenOnePairOfQuotes) {
    struct Case {
        const char *in;
        const char *want;
    } cases[] = {
        {"  \"a b\"\r\n", "a b"},
        {"\"\"", ""},
        {"'a'", "'a'"},
        {"\"a", "\"a"},
        {"\"", "\""},
        {" \" a \" ", " a "},
        {"\"\"x\"\"", "\"x\""},
        {"\"a\"b\"", "a\"b"},
        {"   ", ""},
        {"", ""},
        {"\v x \f", "\v x \f"},
        {"\t\r\nplain\t\r\n ", "plain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // Each case runs in three modes: a null output writes the result back into the input, the
        // same pointer passed as output does the same, and a separate buffer receives the result
        // instead.
        std::string inPlace = c.in;
        EXPECT_EQ(VLIBCStrTrimSpace(inPlace.data(), nullptr), static_cast<int>(strlen(c.want)));
        EXPECT_STREQ(inPlace.c_str(), c.want);

        std::string same = c.in;
        EXPECT_EQ(VLIBCStrTrimSpace(same.data(), same.data()), static_cast<int>(strlen(c.want)));
        EXPECT_STREQ(same.c_str(), c.want);

        std::string source = c.in;
        // The output buffer is filled with 'z' so that STREQ can only pass if the function wrote
        // the terminator.
        std::string out(source.size() + 1, 'z');
        EXPECT_EQ(VLIBCStrTrimSpace(source.data(), out.data()), static_cast<int>(strlen(c.want)));
        EXPECT_STREQ(out.c_str(), c.want);
        EXPECT_EQ(source, c.in) << "a separate output leaves the source";
    }
}

// An output that starts after the start of the text is refused by both TrimSpace and Trim, and the
// text is left unchanged. Offset strlen(text), which is 6 and points at the terminator, counts as
// inside the text too.
TEST(StrTrimSpace, OutputInsideTheSourceIsRefused) {
    char text[] = "  ab  ";
    for (size_t offset : {size_t{1}, size_t{3}, strlen(text)}) {
        SCOPED_TRACE(offset);
        ClearErrorWord();
        EXPECT_EQ(VLIBCStrTrimSpace(text, text + offset), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(VLIBCStrTrim(text, text + offset, nullptr), -1);
        EXPECT_STREQ(text, "  ab  ");
    }
    // An output before the text may overlap it: the text moves down safely.
    char buffer[] = "xx  \"abcdef\"  ";
    // The text at buffer+2 is "  \"abcdef\"  ". Trimmed and unquoted it is the 6 bytes abcdef,
    // which are written from buffer onward, two bytes ahead of where they are read.
    EXPECT_EQ(VLIBCStrTrimSpace(buffer + 2, buffer), 6);
    EXPECT_STREQ(buffer, "abcdef");
    ClearErrorWord();
    // A null text is refused both with the default blank set and by VLIBCStrTrim.
    EXPECT_EQ(VLIBCStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBCStrTrim(nullptr, nullptr, nullptr), -1);
}

// A 1 MiB body with blanks at each end trims to 1<<20 = 1048576 bytes, and the in-place result has
// exactly that length.
TEST(StrTrimSpace, MegabyteText) {
    std::string text = "\t " + std::string(1 << 20, 'w') + " \n";
    EXPECT_EQ(VLIBCStrTrimSpace(text.data(), nullptr), 1 << 20);
    EXPECT_EQ(strlen(text.c_str()), size_t{1} << 20);
}

// A null set means the default blanks, which include space and \n but not \v. An empty set trims
// nothing. Trim never removes quotes.
TEST(StrTrim, SetsAndNoUnquoting) {
    struct Case {
        const char *in;
        const char *set;
        const char *want;
    } cases[] = {
        {" \"a\" \n", nullptr, "\"a\""},
        {"xxayxy", "xy", "a"},
        {"--", "-", ""},
        {" a ", "", " a "},
        {"\va\v", nullptr, "\va\v"},
        {"/path//", "/", "path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        EXPECT_EQ(VLIBCStrTrim(text.data(), nullptr, c.set), static_cast<int>(strlen(c.want)));
        EXPECT_STREQ(text.c_str(), c.want);
        std::string source = c.in;
        // 32 bytes is enough for every input in the table.
        char out[32];
        EXPECT_EQ(VLIBCStrTrim(source.data(), out, c.set), static_cast<int>(strlen(c.want)));
        EXPECT_STREQ(out, c.want);
    }
}

}  // namespace
