// Small helpers for tests of the platform library: a string list read into a vector, the calling
// thread's error word reset before a call whose effect on it is checked, and the files a rewrite
// left behind.
#pragma once

#include <string>
#include <vector>

#include "vlib_szlist.h"

namespace testing_support {

// A code that no operation records: an error word reset to it and still holding it after a call
// shows that the call left the word alone.
inline constexpr int kNotSet = 0x7777;

// Sets the calling thread's error word to kNotSet, with no unit and line 0.
void ResetErrorWord();
// Sets the calling thread's error word to nothing recorded: code 0, no unit, line 0.
void ClearErrorWord();

// The items of `list`, in order.
std::vector<std::string> Items(const VLIBSzList *list);

// Names in `dir` other than `keep`: temporary files that were left behind.
std::vector<std::string> OtherEntries(const std::string &dir, const std::string &keep);

}  // namespace testing_support
