// A realistic update directory for tests of the boot media steps: boot files with generated
// contents, the update's VERSION record, and a "checksum.vela" whose lines are made by the
// system's own line maker (so the checksum command stand-in of the sandbox must be in place).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

// `size` bytes that depend on `seed`: different seeds give different contents.
std::string GeneratedContent(const std::string &seed, size_t size);

// The VERSION record of an update for the sandbox's model.
std::string UpdateVersionText(const std::string &buildNumber = "25600");

// The checksum lines of the files `names` of directory `dir`, in that order, each ending with a
// newline. Fails the current test when a line cannot be made.
std::string ChecksumLines(const std::string &dir, const std::vector<std::string> &names);

struct UpdateFile {
    std::string name;
    size_t size;
};

// The boot files an update usually carries, with their sizes.
std::vector<UpdateFile> TypicalBootFiles();

// Writes `files` (generated contents, seeded with `seed` and the name) into `dir`, the update's
// VERSION record, and a "checksum.vela" listing every file but itself.
void WriteUpdateDir(const std::string &dir, const std::vector<UpdateFile> &files,
                    const std::string &seed = "new");

}  // namespace testing_support
