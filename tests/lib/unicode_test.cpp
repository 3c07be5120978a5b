// Unicode upper-casing and case-insensitive comparison with ICU: full case mapping, accents,
// the grow-and-retry of the UTF-16 buffer, all-or-nothing output, and text ICU cannot read.
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_string.h"

using testing_support::ClearErrorWord;

namespace {

// Full case mapping makes "straße" equal "STRASSE", but accents still count. Comparison is by
// text, not number: "item10" sorts before "item9" because '1' < '9'. A string sorts after its own
// prefix, as with "a" after "".
TEST(UnicodeCaseCmp, OrdersIgnoringCaseButNotAccents) {
    struct Case {
        const char *a;
        const char *b;
        int want;  // 2: any non-zero order
    } cases[] = {
        {"straße", "STRASSE", 0},
        {"abc", "ABC", 0},
        {"", "", 0},
        {"a", "B", -1},
        {"B", "a", 1},
        {"é", "E", 2},
        {"ÉCOLE", "école", 0},
        {"ΐ", "\u0399\u0308\u0301", 0},  // upper-cases to three code units
        {"ﬃ", "FFI", 0},
        {"a", "", 1},
        {"item10", "item9", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int order = VLIBCUnicodeUtf8StrCaseCmp(c.a, c.b);
        // For accent cases only the sign is checked, because the direction depends on how the
        // accented letter orders.
        if (c.want == 2) {
            EXPECT_TRUE(order == -1 || order == 1) << order;
        } else {
            EXPECT_EQ(order, c.want);
        }
        // Swapping the arguments must negate the result. For accent cases this is the negation of
        // the order actually observed.
        EXPECT_EQ(VLIBCUnicodeUtf8StrCaseCmp(c.b, c.a), c.want == 2 ? -order : -c.want);
    }
}

// A case-compare failure returns -2 rather than -1, so it cannot be mistaken for an ordering. Null
// arguments set VLIB_ERR_BAD_PARAM. Any malformed UTF-8 sets VLIB_ERR_UNICODE, including overlong
// forms and encoded surrogates.
TEST(UnicodeCaseCmp, FailuresGiveMinusTwo) {
    struct Case {
        const char *name;
        const char *a;
        const char *b;
        int code;
    } cases[] = {
        {"null a", nullptr, "x", VLIB_ERR_BAD_PARAM},
        {"null b", "x", nullptr, VLIB_ERR_BAD_PARAM},
        {"invalid byte", "\xff", "x", VLIB_ERR_UNICODE},
        {"truncated sequence", "x", "caf\xc3", VLIB_ERR_UNICODE},
        {"overlong form", "\xc0\xaf", "/", VLIB_ERR_UNICODE},
        {"encoded surrogate", "\xed\xa0\x80", "x", VLIB_ERR_UNICODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the error word first makes VLIBCErrGet report only what this call set.
        ClearErrorWord();
        EXPECT_EQ(VLIBCUnicodeUtf8StrCaseCmp(c.a, c.b), -2);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
}

// Each side is 2^19 two-byte units, so both are 1 MiB. Upper-casing each "ß" gives "SS", so the
// texts compare equal.
TEST(UnicodeCaseCmp, MegabyteTexts) {
    std::string lower;
    for (int i = 0; i < (1 << 20) / 2; ++i) {
        lower += "ß";
    }
    std::string upper;
    for (int i = 0; i < (1 << 20) / 2; ++i) {
        upper += "SS";
    }
    EXPECT_EQ(VLIBCUnicodeUtf8StrCaseCmp(lower.c_str(), upper.c_str()), 0);
    // The final "SS" of the lowered side now meets "ST", and 'S' < 'T' gives -1.
    upper.back() = 'T';
    EXPECT_EQ(VLIBCUnicodeUtf8StrCaseCmp(lower.c_str(), upper.c_str()), -1);
}

// VLIBCUnicodeUtf8StrUpper returns the byte length of the upper-cased text without its terminator,
// and writes only when the whole result plus terminator fits; otherwise it writes an empty string.
// For example, "straße" (7 bytes) becomes "STRASSE" (7 bytes), so size 8 fits and size 7 gives "".
// "ΐ" becomes three code points of 2 bytes each, so it needs 6 bytes.
TEST(UnicodeUtf8Upper, WholeTextOrEmptyString) {
    struct Case {
        const char *src;
        int size;
        int want;
        const char *written;  // null: nothing written
    } cases[] = {
        {"abc", 3, 3, ""},           {"abc", 4, 3, "ABC"},
        {"abc", 0, 3, nullptr},      {"straße", 8, 7, "STRASSE"},
        {"straße", 7, 7, ""},        {"ß", 3, 2, "SS"},
        {"école", 16, 6, "ÉCOLE"},   {"ΐ", 16, 6, "\u0399\u0308\u0301"},
        {"Ab1-ok", 16, 6, "AB1-OK"}, {"", 1, 0, ""},
        {"", 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " into " + std::to_string(c.size));
        char buf[32];
        // Filling with 'z' shows whether the call touched the buffer at all.
        memset(buf, 'z', sizeof buf);
        // Size 0 passes a null buffer, which only measures the result.
        EXPECT_EQ(VLIBCUnicodeUtf8StrUpper(c.src, c.size == 0 ? nullptr : buf, c.size), c.want);
        if (c.written == nullptr) {
            EXPECT_EQ(buf[0], 'z');
        } else {
            EXPECT_STREQ(buf, c.written);
        }
    }
    char buf[4];
    EXPECT_EQ(VLIBCUnicodeUtf8StrUpper("abc", buf, 0), 3) << "size 0 with a buffer writes nothing";
}

// Upper-casing failures return -1. Invalid UTF-8 after the valid "ab" still leaves the buffer
// untouched.
TEST(UnicodeUtf8Upper, Failures) {
    char buf[8] = "keep";
    struct Case {
        const char *name;
        const char *src;
        char *dst;
        int size;
        int code;
    } cases[] = {
        {"null source", nullptr, buf, 8, VLIB_ERR_BAD_PARAM},
        {"negative size", "a", buf, -1, VLIB_ERR_BAD_PARAM},
        {"null buffer", "a", nullptr, 8, VLIB_ERR_BAD_PARAM},
        {"invalid UTF-8", "ab\xfe", buf, 8, VLIB_ERR_UNICODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearErrorWord();
        EXPECT_EQ(VLIBCUnicodeUtf8StrUpper(c.src, c.dst, c.size), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
    // No failing call wrote anything, not even a partial result or a terminator.
    EXPECT_STREQ(buf, "keep");
}

TEST(UnicodeUtf8Upper, MegabyteText) {
    const std::string text(1 << 20, 'q');
    // A measuring call with a null buffer returns the full 2^20-byte length; one extra byte then
    // holds the terminator.
    EXPECT_EQ(VLIBCUnicodeUtf8StrUpper(text.c_str(), nullptr, 0), 1 << 20);
    std::string out((1 << 20) + 1, '\0');
    EXPECT_EQ(VLIBCUnicodeUtf8StrUpper(text.c_str(), out.data(), static_cast<int>(out.size())),
              1 << 20);
    // c_str() stops at the first NUL, so this also checks that the terminator sits exactly at
    // 2^20.
    EXPECT_EQ(out.c_str(), std::string(1 << 20, 'Q'));
}

// A malloc'd UTF-16 buffer of `cap` code units.
vela::UniqueMalloc<UChar> Utf16Buffer(int cap) {
    return vela::UniqueMalloc<UChar>(static_cast<UChar *>(malloc(sizeof(UChar) * cap)));
}

// When the result plus its terminator does not fit in cap code units, the function grows the
// buffer and hands it back through the pointer. This happens even when only the terminator is
// missing, as with "abc" at cap 3.
TEST(UnicodeUtf16Upper, GrowsTheBufferWhenTheResultDoesNotFit) {
    struct Case {
        const char16_t *src;
        int cap;
        const char16_t *want;
    } cases[] = {
        {u"abc", 16, u"ABC"}, {u"abc", 1, u"ABC"},
        {u"abc", 3, u"ABC"},  // fits only without its terminator
        {u"ß", 2, u"SS"},     {u"\u0390", 3, u"\u0399\u0308\u0301"},
        {u"", 1, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cap);
        vela::UniqueMalloc<UChar> dst = Utf16Buffer(c.cap);
        // Ownership is released for the call and retaken afterwards, because the call may hand
        // back a different buffer than the one passed in.
        UChar *raw = dst.release();
        const int length = VLIBCUnicodeUtf16StrUpper(c.src, &raw, c.cap);
        dst.reset(raw);
        EXPECT_EQ(length, u_strlen(c.want));
        EXPECT_EQ(u_strcmp(dst.get(), c.want), 0);
    }
}

TEST(UnicodeUtf16Upper, BadParameters) {
    vela::UniqueMalloc<UChar> dst = Utf16Buffer(4);
    UChar *raw = dst.get();
    UChar *none = nullptr;
    struct Case {
        const char *name;
        const UChar *src;
        UChar **pdst;
        int cap;
    } cases[] = {
        {"null source", nullptr, &raw, 4},     {"null address", u"a", nullptr, 4},
        {"null buffer", u"a", &none, 4},       {"zero capacity", u"a", &raw, 0},
        {"negative capacity", u"a", &raw, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearErrorWord();
        EXPECT_EQ(VLIBCUnicodeUtf16StrUpper(c.src, c.pdst, c.cap), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(raw, dst.get());
}

// Every call, from any thread, must return the same collator pointer.
TEST(UnicodeOpenCollator, OneCollatorForTheProcess) {
    UCollator *first = VLIBCUnicodeOpenCollator();
    ASSERT_NE(first, nullptr);
    // Zero-initialized slots make a thread that never stored its result show up as a mismatch.
    UCollator *fromThreads[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i) {
        threads[i] =
            std::thread([&fromThreads, i] { fromThreads[i] = VLIBCUnicodeOpenCollator(); });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (UCollator *c : fromThreads) {
        EXPECT_EQ(c, first);
    }
    EXPECT_EQ(VLIBCUnicodeOpenCollator(), first);
}

}  // namespace
