// Copying into fixed-size text fields: always terminated, cut or refused when too long, and no
// byte of the source read past the field's size.
#include "updater/common/copy_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using updater::CopyText;
using updater::TooLong;

struct CopyCase {
    const char *text;
    TooLong tooLong;
    bool whole;            // CopyText's result
    const char *expected;  // the field afterwards (it starts as "old")
};

class CopyTextCases : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyTextCases, LeavesTheFieldTerminated) {
    const CopyCase &c = GetParam();
    char field[6] = "old";
    EXPECT_EQ(CopyText(field, c.text, c.tooLong), c.whole);
    EXPECT_STREQ(field, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, CopyTextCases,
                         ::testing::Values(CopyCase{"abc", TooLong::kCut, true, "abc"},
                                           CopyCase{"abcde", TooLong::kCut, true, "abcde"},
                                           CopyCase{"abcdef", TooLong::kCut, false, "abcde"},
                                           CopyCase{"abcdefghij", TooLong::kCut, false, "abcde"},
                                           CopyCase{"", TooLong::kCut, true, ""},
                                           CopyCase{nullptr, TooLong::kCut, true, ""},
                                           CopyCase{"abcde", TooLong::kRefuse, true, "abcde"},
                                           CopyCase{"abcdef", TooLong::kRefuse, false, "old"},
                                           CopyCase{nullptr, TooLong::kRefuse, true, ""}));

TEST(CopyText, ReadsNoFurtherThanTheFieldsSize) {
    // An unterminated source as long as the field: the copy stops inside it.
    const char source[4] = {'w', 'x', 'y', 'z'};
    char field[4] = "";
    EXPECT_FALSE(CopyText(field, sizeof(field), source));
    EXPECT_STREQ(field, "wxy");
}

TEST(CopyText, AZeroSizedFieldTakesNothing) {
    char byte = 'q';
    EXPECT_FALSE(CopyText(&byte, 0, "text"));
    EXPECT_EQ(byte, 'q');
}

}  // namespace
