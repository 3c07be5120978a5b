// Fuzzes the key-value file readers and writers with random file content, keys, values and line
// formats: nothing may crash or write out of bounds, a value that was set reads back whenever the
// line format can carry it, other keys keep their values, setting twice changes nothing more, the
// multi-key writer writes the key, and no temporary file is left behind.
//
// Input layout (so that seeds stay readable text): the first line is the key, the second the
// value, the third a mode letter ('q': the quoting format "%s=\"%s\"\n"; 'm': the file is
// missing; anything else: the default format), the rest is the file content.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_work_dir.h"
#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_szhash.h"
#include "vlib_szlist.h"

namespace {

// The directory the inputs are written to, made on first use and removed at exit.
char gWorkDir[] = "/tmp/key_value_fuzz.XXXXXX";

const std::string &WorkDir() {
    return fuzz_support::WorkDir(gWorkDir, {"conf"});
}

[[noreturn]] void Fail(const char *what, const std::string &detail = "") {
    fprintf(stderr, "key_value_fuzz: %s %s\n", what, detail.c_str());
    abort();
}

std::string_view NextLine(std::string_view *rest) {
    const size_t lf = rest->find('\n');
    const std::string_view line = rest->substr(0, lf);
    rest->remove_prefix(lf == std::string_view::npos ? rest->size() : lf + 1);
    return line;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The format's trimming and unquoting, written out independently of the library's.
std::string Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
}

// A key the writer must take: one that a reader finds again on the line written for it.
bool KeyIsWritable(const std::string &key) {
    return !key.empty() && key.front() != '#' && key.front() != ';' &&
           key.find_first_of("=\n") == std::string::npos && Trimmed(key) == key;
}

// A value that reads back unchanged from the line written with the format.
bool ValueIsCarried(const std::string &value, bool quoting) {
    if (quoting) {
        return true;
    }
    return !value.empty() && Trimmed(value) == value;
}

// Reads `key` in every way the reader offers and checks that the ways agree; returns the value
// (nullopt-like: `found` false when the key has none).
std::string Read(const std::string &path, const std::string &key, bool *found) {
    const int length = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, 0);
    *found = length > 0;
    if (length < 0 && VLIBCErrGet() != VLIB_ERR_OPEN &&
        VLIBCErrGet() != VLIB_ERR_BUFFER_TOO_SMALL) {
        Fail("length read failed", key);
    }
    if (length <= 0) {
        return {};
    }
    std::vector<char> exact(static_cast<size_t>(length) + 8, 'Z');
    if (VLIBCFileGetKeyValue(path.c_str(), key.c_str(), exact.data(), length, 0) != length ||
        strlen(exact.data()) + 1 != static_cast<size_t>(length) || exact[length] != 'Z') {
        Fail("read into an exact buffer disagrees", key);
    }
    char small[8];
    memset(small, 'Z', sizeof small);
    const int shortResult = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), small, 4, 0);
    if (length <= 4 ? shortResult != length
                    : (shortResult != -1 || VLIBCErrGet() != VLIB_ERR_BUFFER_TOO_SMALL)) {
        Fail("read into a small buffer disagrees", key);
    }
    if (small[4] != 'Z') {
        Fail("read wrote past the buffer", key);
    }
    return std::string(exact.data());
}

// The keys of the first few lines of `content`, as a reader sees them.
std::vector<std::string> SomeKeys(std::string_view content) {
    std::vector<std::string> keys;
    while (!content.empty() && keys.size() < 8) {
        std::string_view line = NextLine(&content);
        line = line.substr(0, line.find('\0'));
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        const size_t begin = line.find_first_not_of('=');
        if (begin == std::string_view::npos) {
            continue;
        }
        const std::string key = Trimmed(line.substr(begin, line.find('=', begin) - begin));
        if (key.find('\0') == std::string::npos) {
            keys.push_back(key);
        }
    }
    return keys;
}

void ExpectOnlyFile(const std::string &dir, const char *name) {
    DIR *listing = opendir(dir.c_str());
    if (listing == nullptr) {
        Fail("cannot list the work directory");
    }
    while (const dirent *entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0 &&
            strcmp(entry->d_name, name) != 0) {
            closedir(listing);
            Fail("left behind:", entry->d_name);
        }
    }
    closedir(listing);
}

std::string ReadAll(const std::string &path) {
    std::string content;
    if (FILE *file = fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
            content.append(chunk, got);
        }
        fclose(file);
    }
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::string keyLine(NextLine(&input));
    const std::string valueLine(NextLine(&input));
    const std::string_view mode = NextLine(&input);
    const std::string content(input);
    // Keys and values reach the library as C strings.
    const std::string key = keyLine.substr(0, keyLine.find('\0'));
    const std::string value = valueLine.substr(0, valueLine.find('\0'));
    const bool quoting = !mode.empty() && mode.front() == 'q';
    const bool missing = !mode.empty() && mode.front() == 'm';
    const char *format = quoting ? "%s=\"%s\"\n" : nullptr;

    const std::string &dir = WorkDir();
    const std::string path = dir + "/conf";
    unlink(path.c_str());
    if (!missing) {
        FILE *file = fopen(path.c_str(), "wb");
        if (file == nullptr || fwrite(content.data(), 1, content.size(), file) != content.size()) {
            Fail("cannot write the input file");
        }
        fclose(file);
    }

    // The readers on the raw content.
    bool found = false;
    Read(path, key, &found);
    char last[64];
    VLIBCFileGetKeyValue(path.c_str(), key.c_str(), last, sizeof last, VLIB_KV_LAST_MATCH);
    VLIBCFileCheckKeyValue(path.c_str(), key.c_str(), value.c_str());
    for (std::string_view rest = content; !rest.empty();) {
        std::string line(NextLine(&rest));
        VLIBCFileLineKeyMatch(line.data(), key.c_str());
    }
    if (VLIBSzList *sections = VLIBCSzListAlloc(0)) {
        VLIBCFileEnumSection(path.c_str(), &sections);
        VLIBCFileReadLines(path.c_str(), &sections);
        VLIBCSzListFree(sections);
    }
    if (VLIBSzHash *pairs = VLIBCSzHashAlloc(0)) {
        VLIBCFileGetPair(path.c_str(), &pairs);
        VLIBCFileGetKeys(path.c_str(), nullptr, &pairs, "=:");
        VLIBCSzHashFree(pairs);
    }
    VLIBCFileLineMatch(content.c_str(), key.c_str(), mode.empty() ? 0 : mode.front() & 0x406);

    // What other keys read before the write.
    std::vector<std::pair<std::string, std::string>> others;
    for (const std::string &other : SomeKeys(content)) {
        if (other != key) {
            bool otherFound = false;
            std::string otherValue = Read(path, other, &otherFound);
            if (otherFound) {
                others.emplace_back(other, otherValue);
            }
        }
    }

    const int result = VLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), format);
    ExpectOnlyFile(dir, missing && result != 1 ? "" : "conf");
    if (!KeyIsWritable(key)) {
        if (result != -1 || VLIBCErrGet() != VLIB_ERR_BAD_PARAM) {
            Fail("a key that cannot be read back was written:", key);
        }
        return 0;
    }
    if (result != 1) {
        Fail("set failed, code", std::to_string(VLIBCErrGet()));
    }
    const std::string written = ReadAll(path);
    const std::string readBack = Read(path, key, &found);
    if (ValueIsCarried(value, quoting) && (!found || readBack != value)) {
        Fail("value does not read back:", key + " = [" + value + "] read [" + readBack + "]");
    }
    for (const auto &[other, otherValue] : others) {
        bool otherFound = false;
        if (Read(path, other, &otherFound) != otherValue || !otherFound) {
            Fail("another key changed:", other);
        }
    }
    if (VLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), format) != 1 ||
        ReadAll(path) != written) {
        Fail("setting the same value again changed the file", key);
    }
    ExpectOnlyFile(dir, "conf");

    // Setting the key again, with the first other key removed, through the multi-key writer.
    VLIBSzHash *set = VLIBCSzHashAlloc(0);
    VLIBSzHash *remove = VLIBCSzHashAlloc(0);
    if (set == nullptr || remove == nullptr ||
        VLIBCSzHashSetValue(&set, key.c_str(), value.c_str()) < 0) {
        Fail("cannot build the hashes");
    }
    if (!others.empty()) {
        VLIBCSzHashSetValue(&remove, others.front().first.c_str(), "");
    }
    const int count = VLIBCFileSetKeys(path.c_str(), set, remove, format);
    if (count < 1 || set->count != 0) {
        Fail("set keys did not write the key", key);
    }
    VLIBCSzHashFree(set);
    VLIBCSzHashFree(remove);
    ExpectOnlyFile(dir, "conf");
    return 0;
}
