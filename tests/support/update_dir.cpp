// Builds update directories for the boot media tests from generated contents.
#include "support/update_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "support/appliance.h"
#include "updater/checksum/checksum_file.h"

namespace testing_support {

// Every call with the same seed and size returns the same bytes, so a test can regenerate a file's
// expected content instead of keeping it.
std::string GeneratedContent(const std::string &seed, size_t size) {
    // A small linear congruential sequence from a hash of the seed: fast, varied, repeatable.
    uint32_t state = 2166136261u;
    // Each seed byte is folded into the 32-bit state by an xor and a multiply, so seeds that
    // differ in any byte or only in length start the sequence from different states; uint32_t
    // arithmetic wraps modulo 2^32.
    for (unsigned char c : seed) {
        state = (state ^ c) * 16777619u;
    }
    std::string content(size, '\0');
    // Each byte takes the top 8 bits of the next state. A size of 0 gives an empty string.
    for (char &byte : content) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return content;
}

std::string UpdateVersionText(const std::string &buildNumber) {
    return "unique=\"vela_x86_64_vs920\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
           "buildphase=\"GM\"\nproductversion=\"6.2\"\nbuildnumber=\"" +
           buildNumber +
           "\"\nextractsize=\"1000\"\npackageextractsize=\"100\"\nindexdbextractsize=\"20\"\n"
           "velahdpackimgextractsize=\"30\"\n";
}

std::string ChecksumLines(const std::string &dir, const std::vector<std::string> &names) {
    char saved[PATH_MAX];
    // The checksum lines are made from names relative to `dir`, so the process enters it and
    // returns afterwards; when it cannot save or enter a directory, the test fails and no lines
    // come back.
    if (getcwd(saved, sizeof(saved)) == nullptr || chdir(dir.c_str()) != 0) {
        ADD_FAILURE() << "cannot enter " << dir;
        return "";
    }
    std::string lines;
    for (const std::string &name : names) {
        std::string line;
        // A line that could not be made is still appended, with a newline after its text, so the
        // result keeps one line per name.
        if (updater::MakeChecksumLine(name, &line) != 0) {
            ADD_FAILURE() << "cannot make the checksum line of " << dir << "/" << name;
        }
        lines += line + "\n";
    }
    if (chdir(saved) != 0) {
        ADD_FAILURE() << "cannot return to " << saved;
    }
    return lines;
}

std::vector<UpdateFile> TypicalBootFiles() {
    return {{"zImage", 96 * 1024},
            {"rd.gz", 160 * 1024},
            {"grub_cksum.vela", 300},
            {"hda1.tgz", 64 * 1024},
            {"updater", 20 * 1024}};
}

void WriteUpdateDir(const std::string &dir, const std::vector<UpdateFile> &files,
                    const std::string &seed) {
    std::vector<std::string> names;
    for (const UpdateFile &file : files) {
        // A VERSION entry in `files` is skipped because the record is always written below, so it
        // is listed once and last in the checksum file.
        if (file.name != "VERSION") {
            WriteFile(dir + "/" + file.name, GeneratedContent(seed + "/" + file.name, file.size));
            names.push_back(file.name);
        }
    }
    WriteFile(dir + "/VERSION", UpdateVersionText());
    names.push_back("VERSION");
    // The checksum file is written after every other file so its lines cover their final contents;
    // it is not in `names`, so it does not list itself.
    WriteFile(dir + "/" + updater::kVelaChecksumFileName, ChecksumLines(dir, names));
}

}  // namespace testing_support
