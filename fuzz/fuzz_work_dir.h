// The private directory of a fuzz target under /tmp: made on first use, and removed at exit with
// the files the target names.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_support {

// The directory made from `pattern` ("/tmp/NAME.XXXXXX", kept by the caller for the whole run);
// `files` (relative names, deepest first) are removed with it at exit.
inline const std::string &WorkDir(char *pattern, std::vector<std::string> files) {
    static std::vector<std::string> leftovers;
    static char *made = nullptr;
    static const std::string dir = [&] {
        if (mkdtemp(pattern) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        made = pattern;
        leftovers = std::move(files);
        atexit([] {
            for (const std::string &file : leftovers) {
                const std::string path = std::string(made) + "/" + file;
                if (unlink(path.c_str()) != 0) {
                    rmdir(path.c_str());
                }
            }
            rmdir(made);
        });
        return std::string(pattern);
    }();
    return dir;
}

}  // namespace fuzz_support
