// vela::ShellQuote: one /bin/sh word that stands for the given text exactly, whatever it holds.
#include <string>
#include <string_view>

#include "vlib_proc.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/shell_quote";

}  // namespace

namespace vela {

std::string ShellQuote(std::string_view text) {
    // Inside single quotes the shell gives no character a meaning; a single quote itself ends
    // the quoted run, is added escaped, and a new run begins.
    std::string word;
    word.reserve(text.size() + 2);
    word += '\'';
    for (char c : text) {
        if (c == '\'') {
            word += "'\\''";
        } else {
            word += c;
        }
    }
    word += '\'';
    return word;
}

}  // namespace vela
