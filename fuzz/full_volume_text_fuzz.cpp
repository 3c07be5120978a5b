// Fuzzes the outside-input pieces of the volume-wide check with random texts: a strings-file text
// filled in never grows by more than its argument and never acts on a conversion other than the
// first "%s"; a cut never exceeds its limit and keeps a prefix; a reason value never carries a
// line break and, once written, the reason file holds one line that reads back; the office
// package's INFO file gives a major number or -1, never a crash.
//
// Input layout (so that seeds stay readable text): the first line is the argument of the text,
// the second a cut limit in decimal, the rest the text itself, also written as the INFO file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/checks/full_volume_check.h"
#include "vlib_file.h"

namespace {

using namespace updater::checks;

// The directory the inputs are written to, made on first use and removed at exit.
char gWorkDir[] = "/tmp/full_volume_text_fuzz.XXXXXX";

void RemoveWorkDir() {
    for (const char *name : {"/INFO", "/reason"}) {
        unlink((std::string(gWorkDir) + name).c_str());
    }
    rmdir(gWorkDir);
}

const std::string &WorkDir() {
    static const std::string dir = [] {
        if (mkdtemp(gWorkDir) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        atexit(RemoveWorkDir);
        return std::string(gWorkDir);
    }();
    return dir;
}

[[noreturn]] void Fail(const char *what, const std::string &detail = "") {
    fprintf(stderr, "full_volume_text_fuzz: %s %s\n", what, detail.c_str());
    abort();
}

std::string_view NextLine(std::string_view *rest) {
    const size_t lf = rest->find('\n');
    const std::string_view line = rest->substr(0, lf);
    rest->remove_prefix(lf == std::string_view::npos ? rest->size() : lf + 1);
    return line;
}

void WriteAll(const std::string &path, std::string_view content) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(content.data(), 1, content.size(), file) != content.size()) {
        Fail("cannot write", path);
    }
    fclose(file);
}

std::string ReadAll(const std::string &path) {
    std::string content;
    if (FILE *file = fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) {
            content.append(chunk, n);
        }
        fclose(file);
    }
    return content;
}

void CheckFormat(std::string_view format, std::string_view arg) {
    const std::string text = FormatUserText(format, arg);
    if (text.size() > format.size() + arg.size()) {
        Fail("a filled-in text grew beyond its argument");
    }
    if (format.find('%') == std::string_view::npos && text != format) {
        Fail("a text without '%' changed");
    }
    if (arg.find('%') == std::string_view::npos && format.find("%s") == std::string_view::npos &&
        format.find("%%") == std::string_view::npos && text != format) {
        Fail("a text without %s or %% changed");
    }
}

void CheckCut(std::string_view text, size_t max) {
    const std::string cut = CutText(text, max);
    if (cut.size() > max || text.substr(0, cut.size()) != cut) {
        Fail("a cut is too long or no prefix");
    }
    if (text.size() > max && cut.size() + 3 < max) {
        Fail("a cut dropped more than one character");
    }
}

void CheckReasonValue(std::string_view text) {
    const std::string value = ReasonFileValue(text);
    if (value.size() != text.size() || value.find_first_of("\r\n") != std::string::npos) {
        Fail("a reason value keeps a line break");
    }
    // Bytes after a NUL never reach the writer.
    const std::string written = value.substr(0, value.find('\0'));
    const std::string path = WorkDir() + "/reason";
    unlink(path.c_str());
    if (VLIBCFileSetKeyValue(path.c_str(), kReasonKey, written.c_str(), nullptr) != 1) {
        Fail("a reason value could not be written");
    }
    const std::string file = ReadAll(path);
    if (file != std::string(kReasonKey) + "=" + written + "\n") {
        Fail("the reason file is not the one line written");
    }
}

void CheckOffice(std::string_view content) {
    const std::string path = WorkDir() + "/INFO";
    WriteAll(path, content);
    const int major = OfficeMajorVersion(path.c_str());
    if (major < -1 || major > 999999) {
        Fail("an office major number out of range", std::to_string(major));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    const std::string_view arg = NextLine(&rest);
    const std::string_view limitLine = NextLine(&rest);
    const std::string_view text = rest;
    const size_t limit = strtoul(std::string(limitLine.substr(0, 6)).c_str(), nullptr, 10);

    CheckFormat(text, arg);
    CheckCut(text, limit);
    CheckReasonValue(text.substr(0, kReasonMax));
    CheckOffice(text);
    return 0;
}
