// Multi-key files and directory listing: reading chosen or all keys into a
// hash, rewriting a file from a hash of keys to set and one of keys to remove,
// listing directories by kind and pattern, and reading a file into a list in
// bounded pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/appliance.h"
#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_szhash.h"
#include "vlib_szlist.h"

using testing_support::Items;
using testing_support::kNotSet;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::ResetErrorWord;
using testing_support::RunInChild;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using Entries = std::map<std::string, std::string>;

// A hash owned by the test; operations that may move it take address().
class Hash {
  public:
    // Each entry goes in through address(), in the map's key order; with no entries the hash stays
    // empty, which is the state several cases compare against.
    explicit Hash(const Entries &entries = {}) : hash_(VLIBCSzHashAlloc(0)) {
        for (const auto &[key, value] : entries) {
            VLIBCSzHashSetValue(&hash_, key.c_str(), value.c_str());
        }
    }
    ~Hash() { VLIBCSzHashFree(hash_); }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    VLIBSzHash *get() const { return hash_; }
    VLIBSzHash **address() { return &hash_; }
    // Walks every slot up to slotCount and keeps only those with a key, so the result does not
    // depend on where the hash placed an entry; the map makes comparisons ordered.
    Entries entries() const {
        Entries all;
        for (int slot = 0; slot < hash_->slotCount; ++slot) {
            if (hash_->slots[slot].key != nullptr) {
                all[hash_->slots[slot].key] = hash_->slots[slot].value;
            }
        }
        return all;
    }

  private:
    // Owned and freed in the destructor; library calls given address() may replace it, which is
    // why copying is deleted, since two owners would free the same hash.
    VLIBSzHash *hash_;
};

// A list owned by the test; operations that may move it take address().
class List {
  public:
    // Items are pushed in the given order, so a caller's key list keeps the order written in the
    // case table.
    explicit List(const std::vector<std::string> &items = {}) : list_(VLIBCSzListAlloc(0)) {
        for (const std::string &item : items) {
            VLIBCSzListPush(&list_, item.c_str());
        }
    }
    ~List() { VLIBCSzListFree(list_); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    VLIBSzList *get() const { return list_; }
    VLIBSzList **address() { return &list_; }
    std::vector<std::string> items() const { return Items(list_); }
    // For results whose order follows the directory rather than the code, such as directory
    // listings, so they can be compared with a sorted expectation.
    std::vector<std::string> sorted() const {
        std::vector<std::string> all = items();
        std::sort(all.begin(), all.end());
        return all;
    }

  private:
    VLIBSzList *list_;
};

// Lists the names in a folder, sorted; after a rewrite, a result of only "conf" shows that no
// temporary or extra file was left beside the target.
std::vector<std::string> DirEntries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Reading many keys
// -----------------------------------------------------------------------

TEST(FileGetKeys, ReadsChosenOrAllKeys) {
    TempDir dir;
    const std::string path = dir / "conf";
    // The content holds '#' and ';' comment lines, spaces and quotes around a key and value, a
    // line with no separator, an empty value, a repeated key a, a line split only by ':', and a
    // last line with no LF.
    WriteFile(path,
              "# comment=1\n;c=2\na=1\n b = \"two words\" \nnovalue\nempty=\na=3\n"
              "x: y:z\nlast=no lf");
    // With withList false, null is passed for the key list, which reads every key; sep is a set of
    // separator characters, any of which splits a line.
    struct Case {
        const char *name;
        std::vector<std::string> keys;
        bool withList;
        const char *sep;
        Entries expected;
    } cases[] = {
        {"all keys, the last line wins",
         {},
         false,
         "=",
         {{"a", "3"}, {"b", "two words"}, {"empty", ""}, {"last", "no lf"}}},
        {"an empty list reads all keys",
         {},
         true,
         "=",
         {{"a", "3"}, {"b", "two words"}, {"empty", ""}, {"last", "no lf"}}},
        {"chosen keys, the first line wins",
         {"a", "b", "missing"},
         true,
         "=",
         {{"a", "1"}, {"b", "two words"}}},
        {"other separators", {"x"}, true, ":", {{"x", "y:z"}}},
        {"several separators", {"b", "x"}, true, ":=", {{"b", "two words"}, {"x", "y:z"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Hash hash;
        List keys(c.keys);
        ResetErrorWord();
        // The line "x: y:z" with ":" gives x = "y:z", so a line splits at its first separator and
        // the rest, separators included, is the value.
        const int result = VLIBCFileGetKeys(path.c_str(), c.withList ? keys.get() : nullptr,
                                            hash.address(), c.sep);
        EXPECT_EQ(result, static_cast<int>(c.expected.size()));
        EXPECT_EQ(hash.entries(), c.expected);
        // A successful read leaves the error word as ResetErrorWord set it.
        EXPECT_EQ(VLIBCErrGet(), kNotSet);
    }
}

TEST(FileGetKeys, StopsOnceEveryChosenKeyWasFound) {
    TempDir dir;
    const std::string path = dir / "conf";
    // Once a and b are found, later lines are not looked at.
    WriteFile(path, "a=1\nb=2\na=3\nhuge=" + std::string(1 << 20, 'h') + "\nc=4\n");
    Hash hash(Entries{{"kept", "k"}});
    List keys({"b", "a"});
    // Expecting 3 while only a and b were read shows the result is the size of the hash
    // afterwards, the earlier entry kept counting too; a stays 1 because the search ends once both
    // wanted keys are found.
    EXPECT_EQ(VLIBCFileGetKeys(path.c_str(), keys.get(), hash.address(), "="), 3);
    EXPECT_EQ(hash.entries(), (Entries{{"a", "1"}, {"b", "2"}, {"kept", "k"}}));
    EXPECT_EQ(keys.items(), (std::vector<std::string>{"b", "a"})) << "the caller's list stays";

    // A sorted list of wanted keys works the same.
    for (int kind : {VLIB_SZLIST_SORTED, VLIB_SZLIST_CASE_SORTED}) {
        // Here the wanted key c lies past the 1 MiB line, so the whole file is read; the empty
        // hash gives a result of 2.
        SCOPED_TRACE(kind);
        List sorted({"b", "c"});
        VLIBCSzListSort(sorted.get(), kind);
        Hash found;
        EXPECT_EQ(VLIBCFileGetKeys(path.c_str(), sorted.get(), found.address(), "="), 2);
        EXPECT_EQ(found.entries(), (Entries{{"b", "2"}, {"c", "4"}}));
    }
}

TEST(FileGetKeys, BadParametersAndUnreadablePaths) {
    TempDir dir;
    const std::string path = dir / "conf";
    WriteFile(path, "a=1\n");
    Hash hash;
    // A null hash reached through a valid address, which is refused like a null address.
    VLIBSzHash *none = nullptr;
    struct Case {
        const char *name;
        const char *path;
        VLIBSzHash **phash;
        const char *sep;
        int code;
    } cases[] = {
        {"null path", nullptr, hash.address(), "=", VLIB_ERR_BAD_PARAM},
        {"null hash address", path.c_str(), nullptr, "=", VLIB_ERR_BAD_PARAM},
        {"null hash", path.c_str(), &none, "=", VLIB_ERR_BAD_PARAM},
        {"null separators", path.c_str(), hash.address(), nullptr, VLIB_ERR_BAD_PARAM},
        {"missing file", "/tmp/none/conf", hash.address(), "=", VLIB_ERR_OPEN},
        {"directory", dir.path().c_str(), hash.address(), "=", VLIB_ERR_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetErrorWord();
        // The key list is null in every case, so only the parameter named in the case decides the
        // failure.
        EXPECT_EQ(VLIBCFileGetKeys(c.path, nullptr, c.phash, c.sep), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
    // None of the failures added anything to the hash.
    EXPECT_EQ(hash.get()->count, 0);
}

TEST(FileGetPair, ReadsEveryPairTheLastLineWinning) {
    TempDir dir;
    const std::string path = dir / "conf";
    // The explicit length 15 keeps the NUL byte in "nul=1\0hidden=2\n"; the expectation nul = "1"
    // with no hidden shows that a line ends for parsing at a NUL.
    WriteFile(path, "#a=0\na=1\nb = \" spaced \" \n=nokey\nnovalue\nc=x=y\na=2\nempty=\n" +
                        std::string("nul=1\0hidden=2\n", 15) + "last=3");
    Hash hash(Entries{{"kept", "k"}});
    ResetErrorWord();
    // 7 is the six pairs read (a, b, c, empty, nul, last) plus the entry kept, so again the result
    // is the hash's size; "=nokey", "novalue" and the '#' line add nothing.
    EXPECT_EQ(VLIBCFileGetPair(path.c_str(), hash.address()), 7);
    EXPECT_EQ(hash.entries(), (Entries{{"a", "2"},
                                       {"b", " spaced "},
                                       {"c", "x=y"},
                                       {"empty", ""},
                                       {"nul", "1"},
                                       {"last", "3"},
                                       {"kept", "k"}}));
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM) << "the skipped lines leave their code";

    VLIBSzHash *none = nullptr;
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileGetPair(nullptr, hash.address()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    // No reset before these two calls, so only the return value is checked for a null address and
    // a null hash.
    EXPECT_EQ(VLIBCFileGetPair(path.c_str(), nullptr), -1);
    EXPECT_EQ(VLIBCFileGetPair(path.c_str(), &none), -1);
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileGetPair((dir / "none").c_str(), hash.address()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileGetPair(dir.path().c_str(), hash.address()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
}

// ---- Writing many keys
// -----------------------------------------------------------------------

struct SetKeysCase {
    const char *name;
    std::string before;
    Entries set;
    Entries remove;
    const char *format;
    // The number of changes made: a line removed and a key appended count once each, so a key in
    // both hashes counts 2.
    int count;
    std::string after;
    // What is left in each hash afterwards; a key that was applied is taken out of its hash, and
    // one never matched, such as "none" or the comment key "#k", stays.
    Entries setLeft;
    Entries removeLeft;
};

TEST(FileSetKeys, RewritesInOnePass) {
    const SetKeysCase cases[] = {
        {"set, keep, append",
         "a=1\nk = old\nb=2\n",
         {{"k", "new"}, {"z", "26"}},
         {},
         nullptr,
         2,
         "a=1\nk=new\nb=2\nz=26\n",
         {},
         {}},
        {"remove lines",
         "a=1\nk=old\nb=2\n",
         {},
         {{"k", ""}, {"b", ""}, {"none", ""}},
         nullptr,
         2,
         "a=1\n",
         {},
         {{"none", ""}}},
        {"a key in both hashes loses its line and is appended",
         "a=1\nk=old\nb=2\n",
         {{"k", "new"}},
         {{"k", ""}},
         nullptr,
         2,
         "a=1\nb=2\nk=new\n",
         {},
         {}},
        {"only the first line of a key is rewritten",
         "k=1\nk=2\n",
         {{"k", "new"}},
         {},
         nullptr,
         1,
         "k=new\nk=2\n",
         {},
         {}},
        {"the key is written trimmed",
         "  \"k\"  = old\n",
         {{"k", "new"}},
         {},
         nullptr,
         1,
         "k=new\n",
         {},
         {}},
        {"comments, also indented, and blank lines stay",
         "#k=1\n  #k=2\n\n   \n",
         {{"k", "v"}},
         {{"#k", ""}},
         nullptr,
         1,
         "#k=1\n  #k=2\n\n   \nk=v\n",
         {},
         {{"#k", ""}}},
        {"appended keys start on their own line",
         "a=1",
         {{"k", "v"}},
         {},
         nullptr,
         1,
         "a=1\nk=v\n",
         {},
         {}},
        {"after a removed last line",
         "a=1\nb=2",
         {{"k", "v"}},
         {{"b", ""}},
         nullptr,
         2,
         "a=1\nk=v\n",
         {},
         {}},
        {"the caller's format",
         "msg=\"old\"\n",
         {{"msg", "new text"}},
         {},
         "%s=\"%s\"\n",
         1,
         "msg=\"new text\"\n",
         {},
         {}},
        {"an empty key is not written",
         "a=1\n",
         {{"", "x"}},
         {},
         nullptr,
         0,
         "a=1\n",
         {{"", "x"}},
         {}},
        {"other bytes kept",
         std::string("x=\0y\nlong=", 10) + std::string(1 << 20, 'l') + "\n",
         {{"k", "v"}},
         {},
         nullptr,
         1,
         std::string("x=\0y\nlong=", 10) + std::string(1 << 20, 'l') + "\nk=v\n",
         {},
         {}},
    };
    TempDir dir;
    const std::string path = dir / "conf";
    for (const SetKeysCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.before);
        Hash set(c.set);
        Hash remove(c.remove);
        ResetErrorWord();
        // With a null format, the written lines are key=value followed by LF, as each such case's
        // expected text shows.
        EXPECT_EQ(VLIBCFileSetKeys(path.c_str(), set.get(), remove.get(), c.format), c.count);
        EXPECT_EQ(ReadFile(path), c.after);
        EXPECT_EQ(set.entries(), c.setLeft);
        EXPECT_EQ(remove.entries(), c.removeLeft);
        EXPECT_EQ(VLIBCErrGet(), kNotSet);
        // Repeated for each case, since every rewrite must leave only the target in the folder.
        EXPECT_EQ(DirEntries(dir.path()), std::vector<std::string>{"conf"});
    }
}

TEST(FileSetKeys, CreatesAMissingFileAndKeepsOwnerAndMode) {
    TempDir dir;
    const std::string created = dir / "created";
    Hash set(Entries{{"a", "1"}, {"b", "2"}});
    // The umask is set in a child so that the runner's own umask is not changed.
    const int status = RunInChild([&] {
        umask(077);
        return VLIBCFileSetKeys(created.c_str(), set.get(), nullptr, nullptr) == 2 ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat info {};
    ASSERT_EQ(stat(created.c_str(), &info), 0);
    // The umask 077 in the child would have cleared the group and other bits, so 0644 shows the
    // mode is set explicitly.
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "0644 whatever the umask";
    EXPECT_EQ(info.st_uid, getuid());
    EXPECT_EQ(info.st_gid, getgid());
    Hash readBack;
    EXPECT_EQ(VLIBCFileGetPair(created.c_str(), readBack.address()), 2);
    EXPECT_EQ(readBack.entries(), (Entries{{"a", "1"}, {"b", "2"}}));
    // 8 bytes is exactly "a=1\nb=2\n", two lines of 4 bytes with nothing else written.
    EXPECT_EQ(ReadFile(created).size(), 8u);

    const std::string existing = dir / "existing";
    WriteFile(existing, "a=0\n");
    // Giving the file another owner needs the right to change owners, so the rewrite below must
    // keep an owner it could not have made by creating a file.
    ASSERT_EQ(chown(existing.c_str(), 1234, 4321), 0);
    ASSERT_EQ(chmod(existing.c_str(), 0604), 0);
    Hash change(Entries{{"a", "1"}});
    EXPECT_EQ(VLIBCFileSetKeys(existing.c_str(), change.get(), nullptr, nullptr), 1);
    ASSERT_EQ(stat(existing.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 4321u);
    EXPECT_EQ(ReadFile(existing), "a=1\n");
}

TEST(FileSetKeys, FailedWriteLeavesTheFileUntouched) {
    TempDir dir;
    const std::string path = dir / "conf";
    const std::string before = "a=1\nk=old\n";
    WriteFile(path, before);
    const std::string value(64 * 1024, 'v');
    const int status = RunInChild([&] {
        // Ignoring SIGXFSZ turns a write past the size limit into a failed write instead of a
        // signal that ends the child.
        signal(SIGXFSZ, SIG_IGN);
        // A 4 KiB file size limit is well below the 64 KiB value, so writing the new content must
        // fail.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        Hash set(Entries{{"k", value}});
        if (VLIBCFileSetKeys(path.c_str(), set.get(), nullptr, nullptr) != -1) {
            return 1;
        }
        // 0 means the call failed with the write code, 1 that it did not fail, 2 that it failed
        // with another code.
        return VLIBCErrGet() == VLIB_ERR_WRITE ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(DirEntries(dir.path()), std::vector<std::string>{"conf"});
}

TEST(FileSetKeys, RefusesBadParametersAndLeavesTheFile) {
    TempDir dir;
    const std::string path = dir / "conf";
    const std::string before = "a=1\n\n#c\n";
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    struct Case {
        const char *name;
        // An empty path stands for a null path when the call is made.
        std::string path;
        bool nullSet;
        Entries set;
        const char *format;
        int code;
    } cases[] = {
        {"null path", "", false, {{"a", "2"}}, nullptr, VLIB_ERR_BAD_PARAM},
        {"null set hash", path, true, {}, nullptr, VLIB_ERR_BAD_PARAM},
        {"format with %d", path, false, {{"a", "2"}}, "%s=%d\n", VLIB_ERR_BAD_PARAM},
        {"LF in a value", path, false, {{"a", "2\nb=3"}}, nullptr, VLIB_ERR_BAD_PARAM},
        {"'=' in a key", path, false, {{"a=b", "2"}}, nullptr, VLIB_ERR_BAD_PARAM},
        {"comment key", path, false, {{";a", "2"}}, nullptr, VLIB_ERR_BAD_PARAM},
        {"directory", dir / "sub", false, {{"a", "2"}}, nullptr, VLIB_ERR_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, before);
        Hash set(c.set);
        ResetErrorWord();
        // Nothing in the remove hash; each case fails on the set hash, the format, the path or a
        // key or value that cannot be written as one line.
        EXPECT_EQ(VLIBCFileSetKeys(c.path.empty() ? nullptr : c.path.c_str(),
                                   c.nullSet ? nullptr : set.get(), nullptr, c.format),
                  -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        // The file is rewritten before each case, and every refusal, the folder path included,
        // must leave it byte for byte the same.
        EXPECT_EQ(ReadFile(path), before);
    }
    EXPECT_EQ(DirEntries(dir.path()), (std::vector<std::string>{"conf", "sub"}));
}

TEST(LineKeyMoveHash2File, DropsRewritesOrKeepsOneLine) {
    char *written = nullptr;
    size_t writtenSize = 0;
    // open_memstream gathers everything the function writes, so the output can be compared after
    // fclose.
    FILE *out = open_memstream(&written, &writtenSize);
    ASSERT_NE(out, nullptr);
    Hash set(Entries{{"k", "new"}, {"both", "s"}});
    Hash remove(Entries{{"gone", ""}, {"both", ""}});
    struct Case {
        const char *line;
        // The order matters: k=again comes after " k = old", so by then k has been taken from the
        // set hash.
        int result;
    } cases[] = {
        {"other=1\n", 0}, {"\n", 0},         {"   #k=1\n", 0}, {"\"#k\"=1\n", 0},
        {"gone=1\n", 1},  {" k = old\n", 1}, {"k=again\n", 0}, {"both=1\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // 1 means the line was dropped or replaced, 0 that it is left to the caller; kept lines
        // are not written here, since the output holds only "k=new\n".
        EXPECT_EQ(VLIBILineKeyMoveHash2File(c.line, out, set.get(), remove.get(), "%s=%s\n"),
                  c.result);
    }
    fclose(out);
    EXPECT_EQ(std::string(written, writtenSize), "k=new\n");
    free(written);
    // both is taken from the remove hash when its line is dropped but stays in the set hash, to be
    // appended later.
    EXPECT_EQ(set.entries(), (Entries{{"both", "s"}}));
    EXPECT_TRUE(remove.entries().empty());

    ResetErrorWord();
    EXPECT_EQ(VLIBILineKeyMoveHash2File(nullptr, stdout, set.get(), nullptr, "%s=%s\n"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

// ---- Directory listing and matching
// ----------------------------------------------------------

class EnumDirTest : public testing::Test {
  protected:
    // One entry of each kind: plain files, one name in upper case and one starting with '#', a
    // folder, links to a file, to a folder and to nothing, and a FIFO.
    void SetUp() override {
        WriteFile(dir_ / "a.cfg", "");
        WriteFile(dir_ / "B.CFG", "");
        WriteFile(dir_ / "notes.txt", "");
        WriteFile(dir_ / "#hidden.cfg", "");
        ASSERT_EQ(mkdir((dir_ / "sub.cfg").c_str(), 0755), 0);
        ASSERT_EQ(symlink((dir_ / "a.cfg").c_str(), (dir_ / "link.cfg").c_str()), 0);
        ASSERT_EQ(symlink((dir_ / "sub.cfg").c_str(), (dir_ / "dirlink").c_str()), 0);
        ASSERT_EQ(symlink((dir_ / "none").c_str(), (dir_ / "dangling.cfg").c_str()), 0);
        ASSERT_EQ(mkfifo((dir_ / "fifo.cfg").c_str(), 0600), 0);
    }
    // The path lives with the fixture, so c_str() stays valid for the whole test.
    const std::string &dir() const { return dir_.path(); }

  private:
    TempDir dir_;
};

TEST_F(EnumDirTest, ListsByKindAndPattern) {
    using Names = std::vector<std::string>;
    struct Case {
        const char *name;
        const char *pattern;
        int flags;
        Names expected;
    } cases[] = {
        {"files",
         nullptr,
         VLIB_ENUM_FILES,
         {"#hidden.cfg", "B.CFG", "a.cfg", "link.cfg", "notes.txt"}},
        {"directories", nullptr, VLIB_ENUM_DIRS, {"dirlink", "sub.cfg"}},
        {"both when neither flag",
         nullptr,
         0,
         {"#hidden.cfg", "B.CFG", "a.cfg", "dirlink", "link.cfg", "notes.txt", "sub.cfg"}},
        {"files ending in .cfg",
         ".cfg",
         VLIB_ENUM_FILES | VLIB_MATCH_SUFFIX,
         {"a.cfg", "link.cfg"}},
        {"ignoring case",
         ".cfg",
         VLIB_ENUM_FILES | VLIB_MATCH_SUFFIX | VLIB_MATCH_NOCASE,
         {"B.CFG", "a.cfg", "link.cfg"}},
        {"prefix, both kinds", "s", VLIB_MATCH_PREFIX, {"sub.cfg"}},
        {"anywhere", "i", 0, {"dirlink", "link.cfg"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        List list;
        // The dangling link and the FIFO appear in no case, and '#hidden.cfg' is listed only when
        // no pattern is given, since a name starting with '#' never matches.
        EXPECT_EQ(VLIBCFileEnumDir(dir().c_str(), c.pattern, list.address(), c.flags),
                  static_cast<int>(c.expected.size()));
        EXPECT_EQ(list.sorted(), c.expected);
    }
}

TEST_F(EnumDirTest, AppendsToTheListAndRefusesBadParameters) {
    List list({"before"});
    // 2 counts the item there before plus sub.cfg, so the result is the list's size, not the
    // number added.
    EXPECT_EQ(VLIBCFileEnumDir(dir().c_str(), "sub", list.address(), VLIB_ENUM_DIRS), 2);
    EXPECT_EQ(list.items(), (std::vector<std::string>{"before", "sub.cfg"}));

    VLIBSzList *none = nullptr;
    struct Case {
        const char *name;
        const char *dir;
        VLIBSzList **plist;
        int flags;
        int code;
    } cases[] = {
        {"null directory", nullptr, list.address(), 0, VLIB_ERR_BAD_PARAM},
        {"null list address", dir().c_str(), nullptr, 0, VLIB_ERR_BAD_PARAM},
        {"null list", dir().c_str(), &none, 0, VLIB_ERR_BAD_PARAM},
        {"negative flags", dir().c_str(), list.address(), -1, VLIB_ERR_BAD_PARAM},
        {"missing directory", "/tmp/none", list.address(), 0, VLIB_ERR_OPEN},
        {"a file", "/etc/velainfo.conf", list.address(), 0, VLIB_ERR_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetErrorWord();
        EXPECT_EQ(VLIBCFileEnumDir(c.dir, nullptr, c.plist, c.flags), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
    // The failures added nothing to the list.
    EXPECT_EQ(list.get()->count, 2);
}

TEST(FileLineMatch, MatchesAtStartEndOrAnywhere) {
    struct Case {
        const char *text;
        const char *pattern;
        int flags;
        int result;
    } cases[] = {
        {"abc.cfg\n", ".cfg", VLIB_MATCH_SUFFIX, 1},
        {"abc.cfg\nmore", ".cfg", VLIB_MATCH_SUFFIX, 1},
        {"abc.cfg", ".cfg", VLIB_MATCH_SUFFIX, 1},
        {"abc.cfg.bak", ".cfg", VLIB_MATCH_SUFFIX, 0},
        {"cfg", ".cfg", VLIB_MATCH_SUFFIX, 0},
        {"abc.cfg", "abc", VLIB_MATCH_PREFIX, 1},
        {"xabc.cfg", "abc", VLIB_MATCH_PREFIX, 0},
        {"ab", "abc", VLIB_MATCH_PREFIX, 0},
        {"abc.cfg", "c.c", 0, 1},
        {"abc.cfg", "x", 0, 0},
        {"abc", "", 0, 1},
        {"#abc", "abc", 0, 0},
        {";abc", ";", VLIB_MATCH_PREFIX, 0},
        {" #abc", "#", 0, 1},
        {"ABC.cfg", "abc", VLIB_MATCH_PREFIX, 0},
        {"ABC.cfg", "abc", VLIB_MATCH_PREFIX | VLIB_MATCH_NOCASE, 1},
        {"Café.CFG", "café.cfg", VLIB_MATCH_NOCASE, 1},
        {"prefix wins", "wins", VLIB_MATCH_PREFIX | VLIB_MATCH_SUFFIX, 0},
        {"bad \xff utf-8", "bad", VLIB_MATCH_NOCASE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(VLIBCFileLineMatch(c.text, c.pattern, c.flags), c.result);
    }
    // Bad parameters give 0, the same as no match, so only the error word tells them apart.
    for (const auto &[text, pattern, flags] :
         {std::tuple<const char *, const char *, int>{nullptr, "a", 0},
          {"a", nullptr, 0},
          {"a", "a", -1}}) {
        ResetErrorWord();
        EXPECT_EQ(VLIBCFileLineMatch(text, pattern, flags), 0);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
}

// ---- Reading lines
// ---------------------------------------------------------------------------

TEST(FileReadLines, AppendsPiecesOfAtMost1023Bytes) {
    TempDir dir;
    const std::string path = dir / "volumetab";
    const std::string longLine(2000, 'x');
    WriteFile(path, "first\n\n" + longLine + "\nlast");
    List list({"before"});
    // 0 on success rather than a count; pieces are appended after "before".
    EXPECT_EQ(VLIBCFileReadLines(path.c_str(), list.address()), 0);
    // The 2000-byte line gives a piece of 1023 bytes and one of 977 plus its LF; each piece keeps
    // its LF, and the last line, without one, is kept as it is.
    const std::vector<std::string> expected = {
        "before", "first\n", "\n", std::string(1023, 'x'), std::string(977, 'x') + "\n", "last"};
    EXPECT_EQ(list.items(), expected);

    WriteFile(path, "");
    List empty;
    // An empty file is read successfully and appends nothing.
    EXPECT_EQ(VLIBCFileReadLines(path.c_str(), empty.address()), 0);
    EXPECT_EQ(empty.get()->count, 0);

    WriteFile(path, std::string(1 << 20, 'm'));
    List big;
    EXPECT_EQ(VLIBCFileReadLines(path.c_str(), big.address()), 0);
    // 1 MiB with no LF gives 1025 pieces of 1023 bytes (1,048,575 bytes) and a last piece of 1
    // byte, so 1026.
    EXPECT_EQ(big.get()->count, (1 << 20) / 1023 + 1);
}

TEST(FileReadLines, BadParametersAndUnreadablePaths) {
    TempDir dir;
    List list;
    VLIBSzList *none = nullptr;
    struct Case {
        const char *name;
        const char *path;
        VLIBSzList **plist;
        int code;
    } cases[] = {
        {"null path", nullptr, list.address(), VLIB_ERR_BAD_PARAM},
        {"null list address", "/etc/velainfo.conf", nullptr, VLIB_ERR_BAD_PARAM},
        {"null list", "/etc/velainfo.conf", &none, VLIB_ERR_BAD_PARAM},
        {"missing file", "/tmp/none", list.address(), VLIB_ERR_OPEN},
        {"directory", dir.path().c_str(), list.address(), VLIB_ERR_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetErrorWord();
        EXPECT_EQ(VLIBCFileReadLines(c.path, c.plist), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
    // None of the failures added anything to the list.
    EXPECT_EQ(list.get()->count, 0);
}

}  // namespace
