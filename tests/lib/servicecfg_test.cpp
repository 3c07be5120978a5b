// Service configuration store, with real files under the real folders: the key check row by
// row, reading each file kind, the overlay order, atomic writes that leave the old file on
// failure, listing with invalid base files moved aside, run states, package services, the
// configuration-info table, and damaged files (not JSON, not objects, deep, large, FIFOs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json_object.h>
#include <json-c/json_tokener.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "vlib_error.h"
#include "vlib_scoped.h"
#include "vlib_servicecfg.h"
#include "vlib_szlist.h"

using testing_support::ClearSyslog;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::RunInChild;
using testing_support::WaitForSyslog;
using testing_support::WriteFile;
using vela::UniqueJson;

namespace {

// The folders here are the real ones the library uses; the fixture removes them before and after
// each test.
constexpr char kBaseDir[] = "/usr/vela/etc/velaservice.d";
constexpr char kOverrideDir[] = "/usr/vela/etc/velaservice.override";
constexpr char kRuntimeDir[] = "/run/velaservice/service";
// Base files that fail the check during listing are moved into this folder, which lies inside the
// base folder.
constexpr char kErrorDir[] = "/usr/vela/etc/velaservice.d/error";
// Sentinel stored in the error word before a call. Reading it back unchanged shows that the call
// did not set the word.
constexpr int kNotSet = 0x7777;

// A base document that passes the key check.
constexpr char kValidBase[] =
    R"({"service_name": "svc", "auto_start": "yes",
        "init_job_map": {"upstart": ["svc-job"]}})";

void ResetErrorWord() {
    VLIBCErrSet(kNotSet, nullptr, 0);
}

std::string BasePath(const std::string &name) {
    return std::string(kBaseDir) + "/" + name + ".cfg";
}
std::string OverridePath(const std::string &name) {
    return std::string(kOverrideDir) + "/" + name + ".cfg";
}
std::string RuntimePath(const std::string &name) {
    return std::string(kRuntimeDir) + "/" + name + ".cfg";
}

// A text that does not parse adds a test failure and still returns an empty owner. Callers then
// compare against "(null)" instead of crashing.
UniqueJson Parse(const std::string &text) {
    UniqueJson doc(json_tokener_parse(text.c_str()));
    EXPECT_TRUE(doc) << "test document does not parse: " << text;
    return doc;
}

// The document in its plain one-line form, for comparisons.
std::string Plain(json_object *doc) {
    // The plain form removes whitespace differences between test literals and files. A null
    // document prints as "(null)", so a missing document fails a comparison instead of
    // dereferencing null.
    return doc == nullptr ? "(null)" : json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN);
}
std::string Plain(const std::string &text) {
    return Plain(Parse(text).get());
}
// A file that is missing or does not parse compares as "(null)".
std::string FileAsPlain(const std::string &path) {
    const UniqueJson doc(json_tokener_parse(ReadFile(path).c_str()));
    return Plain(doc.get());
}

struct ListFree {
    void operator()(VLIBSzList *list) const { VLIBCSzListFree(list); }
};
using List = std::unique_ptr<VLIBSzList, ListFree>;

// Push takes the list's address because a push can move the list into a larger block. The owner is
// built only after all pushes, so it holds the final pointer.
List NewList(const std::vector<std::string> &items = {}) {
    VLIBSzList *list = VLIBCSzListAlloc(0);
    for (const std::string &item : items) {
        EXPECT_GE(VLIBCSzListPush(&list, item.c_str()), 0);
    }
    return List(list);
}

// Reads all count entries in index order. Callers sort the result when the order is not part of
// what is checked.
std::vector<std::string> Items(const VLIBSzList *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(VLIBCSzListGet(list, i));
    }
    return items;
}

// Entries of `dir` other than `keep`: temporary files left behind.
std::vector<std::string> OtherEntries(const std::string &dir, const std::string &keep) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name != keep) {
            names.push_back(name);
        }
    }
    return names;
}

// Masks off the file-type bits and keeps the permission, setuid, setgid and sticky bits.
mode_t ModeOf(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Runs `body` in a child that is killed after ten seconds: a call that waits forever (on a FIFO,
// say) fails the test instead of hanging it.
int RunBounded(const std::function<int()> &body) {
    return RunInChild([&] {
        alarm(10);
        return body();
    });
}

// Every test starts with an empty base folder and no override, runtime or error folders.
class ServiceStore : public testing::Test {
  protected:
    // RemoveAll runs first as well, so files left by an earlier run cannot leak into this test.
    void SetUp() override {
        RemoveAll();
        std::filesystem::create_directories(kBaseDir);
        ClearSyslog();
        ResetErrorWord();
    }
    void TearDown() override { RemoveAll(); }

    // Removes /run/velaservice rather than just kRuntimeDir. A write then has to create both
    // levels, and the tests can check both modes.
    static void RemoveAll() {
        RemoveTree(kBaseDir);
        RemoveTree(kOverrideDir);
        RemoveTree("/run/velaservice");
    }
    // Parent folders are made first, so a file can be placed in a folder the library has not
    // created yet.
    static void WriteIn(const std::string &path, const std::string &content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, content);
    }
    static void WriteBase(const std::string &name, const std::string &content) {
        WriteIn(BasePath(name), content);
    }
    static void WriteOverride(const std::string &name, const std::string &content) {
        WriteIn(OverridePath(name), content);
    }
    static void WriteRuntime(const std::string &name, const std::string &content) {
        WriteIn(RuntimePath(name), content);
    }
};

// ---- Paths -----------------------------------------------------------------------------------

TEST_F(ServiceStore, PathGetNamesTheFileOfEachKind) {
    // Each kind maps to its own folder, with the name plus ".cfg".
    const struct {
        int kind;
        const char *path;
    } cases[] = {
        {VELA_SERVICE_CFG_BASE, "/usr/vela/etc/velaservice.d/ftp.cfg"},
        {VELA_SERVICE_CFG_OVERRIDE, "/usr/vela/etc/velaservice.override/ftp.cfg"},
        {VELA_SERVICE_CFG_RUNTIME, "/run/velaservice/service/ftp.cfg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        char buf[64];
        EXPECT_EQ(VELAServiceCfgPathGet(c.kind, "ftp", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.path);
    }
}

TEST_F(ServiceStore, PathGetRefusesBadParametersAndNamesLeavingTheFolders) {
    char buf[64];
    // Size 20 is too small for "/usr/vela/etc/velaservice.d/ftp.cfg", which needs 35 characters
    // and a terminator, 36 bytes in all. The buffer must then be emptied.
    const struct {
        const char *what;
        int kind;
        const char *name;
        char *buf;
        int size;
        int code;
    } cases[] = {
        {"kind 3", 3, "ftp", buf, sizeof buf, VLIB_ERR_BAD_PARAM},
        {"kind -1", -1, "ftp", buf, sizeof buf, VLIB_ERR_BAD_PARAM},
        {"null name", 0, nullptr, buf, sizeof buf, VLIB_ERR_BAD_PARAM},
        {"null buffer", 0, "ftp", nullptr, 64, VLIB_ERR_BAD_PARAM},
        {"size 0", 0, "ftp", buf, 0, VLIB_ERR_BAD_PARAM},
        {"negative size", 0, "ftp", buf, -1, VLIB_ERR_BAD_PARAM},
        {"parent folder", 1, "../velaservice.d/ftp", buf, sizeof buf, VLIB_ERR_BAD_PARAM},
        {"absolute", 2, "/etc/passwd", buf, sizeof buf, VLIB_ERR_BAD_PARAM},
        {"slash", 0, "a/b", buf, sizeof buf, VLIB_ERR_BAD_PARAM},
        {"path does not fit", 0, "ftp", buf, 20, VLIB_ERR_BUFFER_TOO_SMALL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ResetErrorWord();
        // The buffer is refilled before each case, so the too-small case shows that the call
        // emptied it instead of leaving old text.
        strcpy(buf, "untouched");
        EXPECT_EQ(VELAServiceCfgPathGet(c.kind, c.name, c.buf, c.size), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        if (c.code == VLIB_ERR_BUFFER_TOO_SMALL) {
            EXPECT_STREQ(buf, "") << "a cut path would name another file";
        }
    }
    // Only the null-name and size refusals are checked in the log; the other cases are checked
    // only by their return value and code.
    EXPECT_TRUE(WaitForSyslog("Invaild Argument (NULL != name)=[0]"));
    EXPECT_TRUE(WaitForSyslog("Invaild Argument (0 < size)=[0]"));
}

// With '/' refused and ".cfg" appended every other name is one plain file name inside the
// folder, dots included ("..cfg", "...cfg"): such names are read and written like any other.
TEST_F(ServiceStore, PathGetRefusesOnlyNamesThatLeaveTheFolderOrAreEmpty) {
    // A name is refused when it is empty or holds '/'. ".." is accepted because with ".cfg"
    // appended it becomes the plain name "...cfg".
    const struct {
        const char *name;
        bool accepted;
    } cases[] = {
        {"ftp", true},     {"a..b", true},   {"..", true},           {".", true},
        {"...", true},     {"..ftp", true},  {"ftp..", true},        {".hidden", true},
        {"", false},       {"/", false},     {"a/b", false},         {"../ftp", false},
        {"ftp/..", false}, {"./ftp", false}, {"/etc/passwd", false}, {"..//", false},
    };
    // Indexed by kind, so this relies on BASE, OVERRIDE and RUNTIME being 0, 1 and 2 in that
    // order, as the path cases above show.
    const char *dirs[] = {kBaseDir, kOverrideDir, kRuntimeDir};
    for (const auto &c : cases) {
        for (int kind :
             {VELA_SERVICE_CFG_BASE, VELA_SERVICE_CFG_OVERRIDE, VELA_SERVICE_CFG_RUNTIME}) {
            SCOPED_TRACE(std::string("name \"") + c.name + "\" kind " + std::to_string(kind));
            char buf[128];
            ResetErrorWord();
            if (!c.accepted) {
                EXPECT_EQ(VELAServiceCfgPathGet(kind, c.name, buf, sizeof buf), -1);
                EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
                continue;
            }
            ASSERT_EQ(VELAServiceCfgPathGet(kind, c.name, buf, sizeof buf), 0);
            // For example, "a..b" with the runtime kind gives /run/velaservice/service/a..b.cfg.
            EXPECT_EQ(std::string(buf), std::string(dirs[kind]) + "/" + c.name + ".cfg");
        }
    }
    // A dotted name writes and reads back its own file inside the folder.
    for (const char *name : {"..", ".", "a..b"}) {
        SCOPED_TRACE(name);
        const UniqueJson doc = Parse(R"({"display_name": "dots"})");
        ASSERT_EQ(VELAServiceCfgRootObjectSet(name, doc.get(), VELA_SERVICE_CFG_RUNTIME), 0);
        EXPECT_TRUE(std::filesystem::is_regular_file(RuntimePath(name)));
        const UniqueJson back(VELAServiceCfgRootObjectGetByType(name, VELA_SERVICE_CFG_RUNTIME));
        EXPECT_EQ(Plain(back.get()), Plain(R"({"display_name": "dots"})"));
    }
    // The only entry in /run/velaservice is "service", so none of the dotted names wrote into the
    // parent folder.
    EXPECT_EQ(OtherEntries("/run/velaservice", "service"), std::vector<std::string>{});
}

// A name from a caller or a listing never reaches a file outside the three folders: neither to
// read, to delete as a damaged overlay, nor to write.
TEST_F(ServiceStore, NamesWithSlashOrDotDotAddressNoOutsideFile) {
    // From the base folder, "../victim" plus ".cfg" would name exactly this file. Its content
    // "[1]" is JSON that is not an object, which an overlay read deletes, so a name that got
    // through would remove it.
    const std::string victim = "/usr/vela/etc/victim.cfg";
    WriteIn(victim, "[1]");
    const char *name = "../victim";
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        ResetErrorWord();
        // Each kind is checked for both reading and writing, and each is refused before any file
        // is touched.
        EXPECT_EQ(VELAServiceCfgRootObjectGetByType(name, kind), nullptr);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
        const UniqueJson doc = Parse("{}");
        ResetErrorWord();
        EXPECT_EQ(VELAServiceCfgRootObjectSet(name, doc.get(), kind), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    // The info write with the same name is refused as well. That call would also create an overlay
    // folder if it went ahead.
    const List list = NewList({"x"});
    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgConfigInfoSet(name, VELA_SERVICE_INFO_VOLUME, list.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    // The victim is unchanged, and no overlay or runtime folder was made on the way to refusing.
    EXPECT_EQ(ReadFile(victim), "[1]");
    EXPECT_FALSE(PathExists(kOverrideDir));
    EXPECT_FALSE(PathExists("/run/velaservice"));
    RemoveTree(victim);
}

// ---- The key check ---------------------------------------------------------------------------

struct ValidateCase {
    std::string what;
    std::string content;
    std::string message;  // the reason logged; empty: the document passes
};

// Holds the fixed rows plus generated ones: each optional string member given an array, each
// top-level list empty or given an object, and each resource list empty or given a string.
std::vector<ValidateCase> KeyTableCases() {
    std::vector<ValidateCase> cases = {
        {"minimal", kValidBase, ""},
        {"required_resource absent", kValidBase, ""},
        {"unknown members allowed",
         R"({"auto_start": "no", "init_job_map": {"upstart": ["j"], "x": 1}, "other": [],
             "is_package": 5})",
         ""},
        {"every row present",
         R"({"service_name": "s", "user_controllable": "yes", "support_one_click_enable": "no",
             "auto_start": "pause", "required_resource": {"volume": ["v"], "share": ["s"],
             "custom": ["c"]}, "init_job_map": {"upstart": ["u"], "sysv": ["s"]},
             "required_velaservice": ["r"], "conflict_velaservice": ["c"],
             "firewall_section_map": ["f"], "status_hook": "h", "start_hook": "h",
             "stop_hook": "h", "restart_hook": "h", "reload_hook": "h", "display_name": "d",
             "skip_bootup_check": "yes", "request_service": ["r"],
             "set_start_on_bootup": "yes", "set_stop_on_bootup": "no"})",
         ""},
        {"auto_start absent", R"({"init_job_map": {"upstart": ["j"]}})",
         "required key [auto_start] not exist"},
        {"auto_start not a string", R"({"auto_start": 1, "init_job_map": {"upstart": ["j"]}})",
         "[auto_start] json type is not correct"},
        {"auto_start null", R"({"auto_start": null, "init_job_map": {"upstart": ["j"]}})",
         "[auto_start] json type is not correct"},
        {"top level an array", R"([{"auto_start": "yes"}])", "required key [auto_start] not exist"},
        {"required_resource a string",
         R"({"auto_start": "yes", "required_resource": "x", "init_job_map": {"upstart": ["j"]}})",
         "[required_resource] is not a json type object"},
        {"required_resource null",
         R"({"auto_start": "yes", "required_resource": null,
             "init_job_map": {"upstart": ["j"]}})",
         "[required_resource] is not a json type object"},
        {"required_resource empty object",
         R"({"auto_start": "yes", "required_resource": {}, "init_job_map": {"upstart": ["j"]}})",
         ""},
        {"init_job_map absent", R"({"auto_start": "yes"})",
         "required key [init_job_map] not exist"},
        {"init_job_map an array", R"({"auto_start": "yes", "init_job_map": ["j"]})",
         "[init_job_map] json type is not correct"},
        {"upstart absent", R"({"auto_start": "yes", "init_job_map": {"sysv": ["s"]}})",
         "required key [upstart] not exist"},
        {"upstart empty", R"({"auto_start": "yes", "init_job_map": {"upstart": []}})",
         "[upstart] json array is empty"},
        {"upstart a string", R"({"auto_start": "yes", "init_job_map": {"upstart": "j"}})",
         "[upstart] json type is not correct"},
        {"sysv empty", R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"], "sysv": []}})",
         "[sysv] json array is empty"},
        {"rows in table order: auto_start before sysv",
         R"({"init_job_map": {"upstart": ["j"], "sysv": []}})",
         "required key [auto_start] not exist"},
    };
    // Every optional row: the wrong type, and for arrays also the empty array.
    const char *strings[] = {"service_name",      "user_controllable",   "support_one_click_enable",
                             "status_hook",       "start_hook",          "stop_hook",
                             "restart_hook",      "reload_hook",         "display_name",
                             "skip_bootup_check", "set_start_on_bootup", "set_stop_on_bootup"};
    // Each string member is given ["x"], which must be reported as the wrong type.
    for (const char *member : strings) {
        cases.push_back({std::string(member) + " not a string",
                         std::string(R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]},
                                         ")") +
                             member + R"(": ["x"]})",
                         std::string("[") + member + "] json type is not correct"});
    }
    const char *topArrays[] = {"required_velaservice", "conflict_velaservice",
                               "firewall_section_map", "request_service"};
    // An empty array and an object are both refused for these top-level lists.
    for (const char *member : topArrays) {
        const std::string head = R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, ")";
        cases.push_back({std::string(member) + " empty", head + member + R"(": []})",
                         std::string("[") + member + "] json array is empty"});
        cases.push_back({std::string(member) + " an object", head + member + R"(": {}})",
                         std::string("[") + member + "] json type is not correct"});
    }
    // The three lists inside required_resource get the same two refusals, nested one level down.
    for (const char *member : {"volume", "share", "custom"}) {
        const std::string head =
            R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, "required_resource": {")";
        cases.push_back({std::string(member) + " empty", head + member + R"(": []}})",
                         std::string("[") + member + "] json array is empty"});
        cases.push_back({std::string(member) + " a string", head + member + R"(": "x"}})",
                         std::string("[") + member + "] json type is not correct"});
    }
    return cases;
}

// A document that passes leaves the error word at kNotSet. One that fails sets the malformed code
// and logs both the row's reason and the failed-check line for the path, matched exactly as the
// library writes it.
TEST_F(ServiceStore, ValidateAppliesEveryRowOfTheKeyTable) {
    const std::string path = BasePath("svc");
    for (const ValidateCase &c : KeyTableCases()) {
        SCOPED_TRACE(c.what);
        WriteBase("svc", c.content);
        ClearSyslog();
        ResetErrorWord();
        if (c.message.empty()) {
            EXPECT_EQ(VELAServiceCfgValidate(path.c_str()), 0);
            EXPECT_EQ(VLIBCErrGet(), kNotSet);
            continue;
        }
        EXPECT_EQ(VELAServiceCfgValidate(path.c_str()), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MALFORMED);
        EXPECT_TRUE(WaitForSyslog(c.message)) << c.message;
        EXPECT_TRUE(WaitForSyslog("[" + path + "] CheckFromat failed"));
    }
}

TEST_F(ServiceStore, ValidateRefusesFilesThatAreNotJsonDocuments) {
    const std::string path = BasePath("svc");
    // The 40 brackets inside the outer object make 41 levels, more than json-c's default depth of
    // 32. The 20 brackets below make 21 levels, which parses.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    const struct {
        const char *what;
        std::string content;
    } cases[] = {
        {"empty file", ""},
        {"not JSON", "auto_start=yes\n"},
        {"cut short", R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"])"},
        {"JSON null", "null"},
        {"nested deeper than 32 levels",
         R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, "x": )" + deep + "}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteBase("svc", c.content);
        ClearSyslog();
        ResetErrorWord();
        EXPECT_EQ(VELAServiceCfgValidate(path.c_str()), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MALFORMED);
        EXPECT_TRUE(WaitForSyslog("[" + path + "] is not a json format file."));
    }
    // Nesting within the parser's depth is fine.
    const std::string nested = std::string(20, '[') + std::string(20, ']');
    WriteBase("svc",
              R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, "x": )" + nested + "}");
    EXPECT_EQ(VELAServiceCfgValidate(path.c_str()), 0);
}

// A missing path reports no file, and a null path reports a bad parameter. A directory or a FIFO
// reports malformed content without blocking. Opening a FIFO for reading would otherwise wait for
// a writer, so these calls run under RunBounded.
TEST_F(ServiceStore, ValidateMissingPathsDirectoriesAndFifosWithoutWaiting) {
    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgValidate(BasePath("missing").c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_NO_FILE);
    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgValidate(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(WaitForSyslog("Bad Parameters."));

    const std::string dir = BasePath("dir");
    const std::string fifo = BasePath("fifo");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string &path : {dir, fifo}) {
        SCOPED_TRACE(path);
        // The child reports success only through its exit code, 0 or 1. The error word it reads is
        // its own copy.
        const int status = RunBounded([&] {
            ResetErrorWord();
            return VELAServiceCfgValidate(path.c_str()) == -1 && VLIBCErrGet() == VLIB_ERR_MALFORMED
                       ? 0
                       : 1;
        });
        // A signal here means the alarm ended the child, so the call hung.
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// ---- Reading one file kind -------------------------------------------------------------------

TEST_F(ServiceStore, GetByTypeBaseMustExistAndPassTheCheck) {
    // The base file is required. Without it, the read fails with the no-file code and a log line
    // naming the service.
    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgRootObjectGetByType("svc", VELA_SERVICE_CFG_BASE), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_NO_FILE);
    EXPECT_TRUE(WaitForSyslog("service config for service [svc] is not exist"));

    WriteBase("svc", kValidBase);
    UniqueJson doc(VELAServiceCfgRootObjectGetByType("svc", VELA_SERVICE_CFG_BASE));
    EXPECT_EQ(Plain(doc.get()), Plain(kValidBase));

    // JSON that fails the key check (no init_job_map here) is refused, with a validation log line
    // naming the path.
    WriteBase("svc", R"({"auto_start": "yes"})");
    EXPECT_EQ(VELAServiceCfgRootObjectGetByType("svc", VELA_SERVICE_CFG_BASE), nullptr);
    EXPECT_TRUE(WaitForSyslog("Failed to validate service file [" + BasePath("svc") + "]"));

    // Valid JSON that is not an object is refused as malformed, yet unlike an overlay it is left
    // in place.
    WriteBase("svc", "[1, 2]");
    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgRootObjectGetByType("svc", VELA_SERVICE_CFG_BASE), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MALFORMED);
    EXPECT_TRUE(WaitForSyslog("Incorrect object format on service [svc]"));
    EXPECT_TRUE(PathExists(BasePath("svc"))) << "a base file is never deleted";

    WriteBase("svc", "not json");
    EXPECT_EQ(VELAServiceCfgRootObjectGetByType("svc", VELA_SERVICE_CFG_BASE), nullptr);

    ResetErrorWord();
    // A null name is a bad parameter. Kind 3 fails too, and is logged as a failure to get the
    // config.
    EXPECT_EQ(VELAServiceCfgRootObjectGetByType(nullptr, 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VELAServiceCfgRootObjectGetByType("svc", 3), nullptr);
    EXPECT_TRUE(WaitForSyslog("Fail to get config for service [svc]"));
}

TEST_F(ServiceStore, GetByTypeOverlaysReadMissingOrDamagedFilesAsEmpty) {
    for (int kind : {VELA_SERVICE_CFG_OVERRIDE, VELA_SERVICE_CFG_RUNTIME}) {
        SCOPED_TRACE(kind);
        // Kind 1 is the override and kind 2 the runtime.
        const std::string path = kind == 1 ? OverridePath("svc") : RuntimePath("svc");
        const struct {
            const char *what;
            const char *content;  // null: no file
            std::string expected;
            bool kept;
        } cases[] = {
            {"missing", nullptr, "{}", false},
            {"not JSON", "{\"display_name\": ", "{}", true},
            {"empty", "", "{}", true},
            {"an object", R"({"display_name": "X"})", Plain(R"({"display_name": "X"})"), true},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            RemoveTree(path);
            if (c.content != nullptr) {
                WriteIn(path, c.content);
            }
            const UniqueJson doc(VELAServiceCfgRootObjectGetByType("svc", kind));
            EXPECT_EQ(Plain(doc.get()), c.expected);
            EXPECT_EQ(PathExists(path), c.kept);
        }
        // JSON that is not an object is deleted.
        for (const char *content : {"[1]", "\"text\"", "42\n"}) {
            SCOPED_TRACE(content);
            WriteIn(path, content);
            ClearSyslog();
            ResetErrorWord();
            EXPECT_EQ(VELAServiceCfgRootObjectGetByType("svc", kind), nullptr);
            EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MALFORMED);
            EXPECT_FALSE(PathExists(path));
            EXPECT_TRUE(WaitForSyslog("Incorrect object format on service [svc] type [" +
                                      std::to_string(kind) + "] config, remove"));
        }
    }
}

// A directory or FIFO in place of a file is no file: the base is missing, an overlay empty; it
// is never waited on nor removed.
TEST_F(ServiceStore, GetByTypeTreatsDirectoriesAndFifosAsMissing) {
    // The override path is a directory and the runtime path a FIFO. A base FIFO is also made under
    // another name.
    WriteBase("svc", kValidBase);
    std::filesystem::create_directories(OverridePath("svc"));
    std::filesystem::create_directories(kRuntimeDir);
    ASSERT_EQ(mkfifo(RuntimePath("svc").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(BasePath("fifo").c_str(), 0644), 0);
    // The merged read must equal the base alone, since both overlays count as empty. The FIFO base
    // must read as missing. The ten-second bound catches a read that blocks on a FIFO.
    const int status = RunBounded([] {
        const UniqueJson merged(VELAServiceCfgRootObjectGet("svc"));
        const UniqueJson base(VELAServiceCfgRootObjectGetByType("fifo", VELA_SERVICE_CFG_BASE));
        return merged && Plain(merged.get()) == Plain(kValidBase) && !base ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Neither odd entry is removed, unlike an overlay holding non-object JSON.
    EXPECT_TRUE(std::filesystem::is_directory(OverridePath("svc")));
    EXPECT_TRUE(std::filesystem::is_fifo(RuntimePath("svc")));
}

// ---- The merged document ---------------------------------------------------------------------

TEST_F(ServiceStore, MergeOrderIsBaseThenOverrideThenRuntimeMembersReplacedWhole) {
    // Only top-level members are replaced. The override's init_job_map drops the base's sysv
    // entirely, while required_resource, which no overlay sets, stays as the base had it. pause
    // goes no, no, yes, and extra goes 1 to 2.
    WriteBase("svc", R"({"auto_start": "yes", "display_name": "Base", "pause": "no",
                         "required_resource": {"volume": ["v1"], "share": ["s1"]},
                         "init_job_map": {"upstart": ["up"], "sysv": ["sv"]}})");
    WriteOverride("svc", R"({"display_name": "Override", "pause": "no",
                             "init_job_map": {"upstart": ["other"]}, "extra": 1})");
    WriteRuntime("svc", R"({"pause": "yes", "extra": 2})");
    const UniqueJson merged(VELAServiceCfgRootObjectGet("svc"));
    EXPECT_EQ(Plain(merged.get()),
              Plain(R"({"auto_start": "yes", "display_name": "Override", "pause": "yes",
                        "required_resource": {"volume": ["v1"], "share": ["s1"]},
                        "init_job_map": {"upstart": ["other"]}, "extra": 2})"));
    // Only display_name changes with an override that holds only it.
    WriteOverride("svc", R"({"display_name": "X"})");
    // With the runtime file gone, the override decides every member it holds, and the base decides
    // all the others.
    RemoveTree(RuntimePath("svc"));
    const UniqueJson renamed(VELAServiceCfgRootObjectGet("svc"));
    EXPECT_EQ(Plain(renamed.get()),
              Plain(R"({"auto_start": "yes", "display_name": "X", "pause": "no",
                        "required_resource": {"volume": ["v1"], "share": ["s1"]},
                        "init_job_map": {"upstart": ["up"], "sysv": ["sv"]}})"));
}

// The override holding an array is deleted during the merge. The merge still succeeds with the
// base and runtime, so display_name comes from the runtime.
TEST_F(ServiceStore, MergeDeletesAnOverlayThatIsNoObjectAndStillAnswers) {
    WriteBase("svc", kValidBase);
    WriteOverride("svc", "[\"not\", \"an object\"]");
    WriteRuntime("svc", R"({"display_name": "Runtime"})");
    const UniqueJson merged(VELAServiceCfgRootObjectGet("svc"));
    ASSERT_TRUE(merged);
    json_object *name = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(merged.get(), "display_name", &name));
    EXPECT_STREQ(json_object_get_string(name), "Runtime");
    EXPECT_FALSE(PathExists(OverridePath("svc")));
    EXPECT_TRUE(PathExists(RuntimePath("svc")));

    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgRootObjectGet(nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    // A service without a base file has no merged document either.
    EXPECT_EQ(VELAServiceCfgRootObjectGet("missing"), nullptr);
}

// ---- Writing ---------------------------------------------------------------------------------

TEST_F(ServiceStore, SetWritesThePrettyDocumentWithMode0644AndMakesTheFolder) {
    // Under umask 077, a file and folders created with the usual modes would come out 0600 and
    // 0700. The 0644 and 0755 checked below therefore show that the write sets its modes itself.
    const UniqueJson doc = Parse(R"({"custom": ["a", "b"], "nested": {"k": "v"}})");
    const mode_t savedMask = umask(077);
    const int result = VELAServiceCfgRootObjectSet("svc", doc.get(), VELA_SERVICE_CFG_RUNTIME);
    umask(savedMask);
    ASSERT_EQ(result, 0);
    const std::string path = RuntimePath("svc");
    // The file holds exactly json-c's pretty form of the document, with nothing before or after
    // it.
    EXPECT_EQ(ReadFile(path), json_object_to_json_string_ext(doc.get(), JSON_C_TO_STRING_PRETTY));
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_EQ(ModeOf(kRuntimeDir), 0755u);
    EXPECT_EQ(ModeOf("/run/velaservice"), 0755u);
    EXPECT_EQ(OtherEntries(kRuntimeDir, "svc.cfg"), std::vector<std::string>{});

    // Replacing keeps nothing of the old file.
    const UniqueJson small = Parse(R"({"a": 1})");
    ASSERT_EQ(VELAServiceCfgRootObjectSet("svc", small.get(), VELA_SERVICE_CFG_RUNTIME), 0);
    EXPECT_EQ(FileAsPlain(path), Plain(R"({"a": 1})"));

    // A file standing where the folder belongs is replaced by the folder.
    RemoveTree(kOverrideDir);
    WriteIn(kOverrideDir, "in the way");
    ASSERT_EQ(VELAServiceCfgRootObjectSet("svc", small.get(), VELA_SERVICE_CFG_OVERRIDE), 0);
    EXPECT_EQ(FileAsPlain(OverridePath("svc")), Plain(R"({"a": 1})"));

    // A null name or a null document is refused by both the kind-based write and the path-based
    // write. Kind 5 is refused too.
    const struct {
        const char *name;
        json_object *doc;
    } bad[] = {{nullptr, small.get()}, {"svc", nullptr}};
    for (const auto &c : bad) {
        ResetErrorWord();
        EXPECT_EQ(VELAServiceCfgRootObjectSet(c.name, c.doc, 1), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
        ResetErrorWord();
        EXPECT_EQ(
            VELAServiceCfgRootObjectSetPath(c.name == nullptr ? nullptr : "/tmp/x.cfg", c.doc), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_TRUE(WaitForSyslog("Invaild Argument (NULL != doc)=[0]"));
    EXPECT_EQ(VELAServiceCfgRootObjectSet("svc", small.get(), 5), -1);
}

// A write that fails part-way (the file size limit stands in for a full disk) leaves the old file
// as it was and no temporary file; so does a rename that fails.
TEST_F(ServiceStore, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
    // 2000 entries of at least "entry-0" each, in pretty form with indent and quotes, come to tens
    // of kilobytes. That is well past the 4096-byte limit set in the child, so the write stops
    // part-way.
    const std::string old = R"({"custom": ["old"]})";
    WriteRuntime("svc", old);
    VLIBSzList *big = VLIBCSzListAlloc(0);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_GE(VLIBCSzListPush(&big, ("entry-" + std::to_string(i)).c_str()), 0);
    }
    const List list(big);
    const int status = RunInChild([&] {
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing
        // the child. The library therefore gets to report its write code.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The custom list is written to the runtime file, so the old runtime file is the one that
        // must survive.
        if (VELAServiceCfgConfigInfoSet("svc", VELA_SERVICE_INFO_CUSTOM, list.get()) != -1) {
            return 1;
        }
        return VLIBCErrGet() == VLIB_ERR_WRITE ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(RuntimePath("svc")), old);
    EXPECT_EQ(OtherEntries(kRuntimeDir, "svc.cfg"), std::vector<std::string>{});

    // Renaming onto a directory fails.
    std::filesystem::create_directories(OverridePath("dir"));
    const UniqueJson doc = Parse("{}");
    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgRootObjectSet("dir", doc.get(), VELA_SERVICE_CFG_OVERRIDE), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_RENAME);
    EXPECT_TRUE(std::filesystem::is_directory(OverridePath("dir")));
    EXPECT_EQ(OtherEntries(kOverrideDir, "dir.cfg"), std::vector<std::string>{});

    // Renaming onto a mount point fails (EBUSY).
    const std::string source = "/run/velaservice/source";
    WriteIn(source, old);
    ASSERT_EQ(mount(source.c_str(), RuntimePath("svc").c_str(), nullptr, MS_BIND, nullptr), 0)
        << strerror(errno);
    ResetErrorWord();
    const int result = VELAServiceCfgRootObjectSet("svc", doc.get(), VELA_SERVICE_CFG_RUNTIME);
    const int code = VLIBCErrGet();
    const std::vector<std::string> left = OtherEntries(kRuntimeDir, "svc.cfg");
    ASSERT_EQ(umount(RuntimePath("svc").c_str()), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(code, VLIB_ERR_RENAME);
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(ReadFile(RuntimePath("svc")), old);
}

// A folder that cannot be made and a temporary file that cannot be made (/sys is read-only in
// the sandbox) fail with their codes, and nothing is written.
TEST_F(ServiceStore, SetPathFailsWhenFolderOrTemporaryFileCannotBeMade) {
    // /sys is read-only, so creating /sys/vela_store fails. The write reports the mkdir code, and
    // the log line names the folder and carries the helper's own error word.
    const UniqueJson doc = Parse(R"({"a": 1})");
    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgRootObjectSetPath("/sys/vela_store/x.cfg", doc.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MKDIR);
    EXPECT_TRUE(WaitForSyslog("VELAFSMkdirP(/sys/vela_store) failed. [0x3C00 lib/fs_mkdir_p:"));
    ResetErrorWord();
    // /sys already exists, so no folder is needed. Creating the temporary file beside the target
    // fails instead, with the open code.
    EXPECT_EQ(VELAServiceCfgRootObjectSetPath("/sys/vela_store.cfg", doc.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    EXPECT_FALSE(PathExists("/sys/vela_store"));
    EXPECT_FALSE(PathExists("/sys/vela_store.cfg"));
}

// ---- Listing ---------------------------------------------------------------------------------

TEST_F(ServiceStore, EnumListsValidBaseFilesAndMovesInvalidOnesAside) {
    // Only regular files ending in .cfg are checked. abc fails the check (empty upstart) and
    // broken is not JSON, so both move. abc.conf, cfg, the folder and the FIFO are skipped and
    // stay.
    WriteBase("ftp", kValidBase);
    WriteBase("smb", kValidBase);
    WriteBase("abc", R"({"auto_start": "yes", "init_job_map": {"upstart": []}})");
    WriteBase("broken", "{");
    WriteIn(std::string(kBaseDir) + "/abc.conf", "{");
    WriteIn(std::string(kBaseDir) + "/cfg", kValidBase);
    std::filesystem::create_directories(std::string(kBaseDir) + "/folder.cfg");
    ASSERT_EQ(mkfifo(BasePath("fifo").c_str(), 0644), 0);

    // umask 077 again, so the 0755 on the error folder shows that its mode is set explicitly.
    const mode_t savedMask = umask(077);
    List paths = NewList();
    // The list is handed over as a raw pointer because the enumeration takes its address and may
    // move it. The owner takes back whatever pointer comes out, so the final block is the one
    // freed.
    VLIBSzList *raw = paths.release();
    const int result = VELAServiceCfgEnum(&raw);
    paths.reset(raw);
    umask(savedMask);
    ASSERT_EQ(result, 0);
    std::vector<std::string> listed = Items(paths.get());
    std::sort(listed.begin(), listed.end());
    // The path listing gives full base paths, only for files that passed.
    EXPECT_EQ(listed, (std::vector<std::string>{BasePath("ftp"), BasePath("smb")}));

    EXPECT_EQ(ModeOf(kErrorDir), 0755u);
    for (const char *name : {"abc.cfg", "broken.cfg"}) {
        EXPECT_FALSE(PathExists(std::string(kBaseDir) + "/" + name)) << name;
        EXPECT_TRUE(PathExists(std::string(kErrorDir) + "/" + name)) << name;
    }
    // A moved file keeps its content; only its folder changes.
    EXPECT_EQ(ReadFile(std::string(kErrorDir) + "/broken.cfg"), "{");
    for (const char *name : {"abc.conf", "cfg", "folder.cfg", "fifo.cfg"}) {
        EXPECT_TRUE(PathExists(std::string(kBaseDir) + "/" + name)) << name;
    }

    // The name listing gives bare service names and appends them after the items already present.
    List names = NewList({"already"});
    raw = names.release();
    ASSERT_EQ(VELAServiceEnum(&raw), 0);
    names.reset(raw);
    std::vector<std::string> services = Items(names.get());
    std::sort(services.begin(), services.end());
    EXPECT_EQ(services, (std::vector<std::string>{"already", "ftp", "smb"}));

    // Both listings refuse a null list pointer the same way.
    for (auto enumerate : {VELAServiceCfgEnum, VELAServiceEnum}) {
        ResetErrorWord();
        EXPECT_EQ(enumerate(nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
}

// With a regular file where the error folder belongs, the invalid base cannot be moved. The
// listing still succeeds with no names, logs both failures, and leaves the blocking file
// untouched.
TEST_F(ServiceStore, EnumLogsWhenTheErrorFolderCannotBeMade) {
    WriteBase("abc", "{");
    WriteIn(kErrorDir, "a file in the way");
    List names = NewList();
    VLIBSzList *raw = names.release();
    EXPECT_EQ(VELAServiceEnum(&raw), 0);
    names.reset(raw);
    EXPECT_EQ(names.get()->count, 0);
    EXPECT_TRUE(WaitForSyslog("Failed to mkdir [" + std::string(kErrorDir) + "]"));
    EXPECT_TRUE(WaitForSyslog("Failed to move file [" + BasePath("abc") + "]"));
    EXPECT_EQ(ReadFile(kErrorDir), "a file in the way");
}

// ---- Values, run states and package services -------------------------------------------------

TEST_F(ServiceStore, StringValueGetCopiesCutsAndTellsAbsentFromWrong) {
    // buf is 8 bytes, so "A long display name" is cut to seven characters plus the terminator,
    // giving "A long ". Size 1 leaves only the terminator. An absent member returns 0. A
    // non-string member and a missing service return -1.
    WriteBase("svc", R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]},
                         "display_name": "A long display name", "count": 3})");
    char buf[8];
    EXPECT_EQ(VELAServiceCfgStringValueGet("svc", "auto_start", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "yes");
    EXPECT_EQ(VELAServiceCfgStringValueGet("svc", "display_name", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "A long ");
    EXPECT_EQ(VELAServiceCfgStringValueGet("svc", "display_name", buf, 1), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(VELAServiceCfgStringValueGet("svc", "absent", buf, sizeof buf), 0);
    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgStringValueGet("svc", "count", buf, sizeof buf), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MALFORMED);
    EXPECT_EQ(VELAServiceCfgStringValueGet("missing", "auto_start", buf, sizeof buf), -1);
    const struct {
        const char *name;
        const char *member;
        char *buf;
        int size;
    } bad[] = {{nullptr, "a", buf, 8},
               {"svc", nullptr, buf, 8},
               {"svc", "a", nullptr, 8},
               {"svc", "a", buf, 0}};
    for (const auto &c : bad) {
        ResetErrorWord();
        EXPECT_EQ(VELAServiceCfgStringValueGet(c.name, c.member, c.buf, c.size), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
}

// Values are compared without case on their first five bytes. "pauseXYZ" matches pause, "yesss"
// matches nothing and fails, and a pause of "yesss" is not yes. auto_start no ignores pause.
// Enabled counts as 1 for both enabled and paused.
TEST_F(ServiceStore, RunStatesFromAutoStartAndPause) {
    const struct {
        const char *autoStart;
        const char *pause;  // null: absent
        int result;
        int state;
        int enabled;
    } cases[] = {
        {"yes", nullptr, 0, VELA_SERVICE_ENABLED, 1},
        {"YES", nullptr, 0, VELA_SERVICE_ENABLED, 1},
        {"Yes", "no", 0, VELA_SERVICE_ENABLED, 1},
        {"no", nullptr, 0, VELA_SERVICE_DISABLED, 0},
        {"no", "yes", 0, VELA_SERVICE_DISABLED, 0},
        {"pause", nullptr, 0, VELA_SERVICE_PAUSED, 1},
        {"yes", "yes", 0, VELA_SERVICE_PAUSED, 1},
        {"YES", "YES", 0, VELA_SERVICE_PAUSED, 1},
        // Compared on their first five bytes.
        {"yesss", nullptr, -1, 0, 0},
        {"pauseXYZ", nullptr, 0, VELA_SERVICE_PAUSED, 1},
        {"yes", "yesss", 0, VELA_SERVICE_ENABLED, 1},
        {"maybe", nullptr, -1, 0, 0},
        {"", nullptr, -1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.autoStart) + "/" + (c.pause ? c.pause : "(none)"));
        std::string doc = std::string(R"({"init_job_map": {"upstart": ["j"]}, "auto_start": ")") +
                          c.autoStart + "\"";
        if (c.pause != nullptr) {
            doc += std::string(R"(, "pause": ")") + c.pause + "\"";
        }
        WriteBase("svc", doc + "}");
        int state = 0;
        ResetErrorWord();
        EXPECT_EQ(VELAServiceCfgRunkeyGet("svc", &state), c.result);
        if (c.result == 0) {
            EXPECT_EQ(state, c.state);
        } else {
            EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MALFORMED);
        }
        EXPECT_EQ(VELAServiceIsEnabled("svc"), c.enabled);
    }
}

// The state comes from the merged document: a runtime pause and an override auto_start both apply.
// A non-string value in either member is refused.
TEST_F(ServiceStore, RunStateReadsTheMergedDocument) {
    WriteBase("svc", R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}})");
    WriteRuntime("svc", R"({"pause": "yes"})");
    int state = 0;
    EXPECT_EQ(VELAServiceCfgRunkeyGet("svc", &state), 0);
    EXPECT_EQ(state, VELA_SERVICE_PAUSED);
    WriteOverride("svc", R"({"auto_start": "no"})");
    EXPECT_EQ(VELAServiceCfgRunkeyGet("svc", &state), 0);
    EXPECT_EQ(state, VELA_SERVICE_DISABLED);
    EXPECT_EQ(VELAServiceIsEnabled("svc"), 0);
    WriteOverride("svc", R"({"auto_start": ["yes"]})");
    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgRunkeyGet("svc", &state), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MALFORMED);
    WriteOverride("svc", R"({"auto_start": "yes"})");
    WriteRuntime("svc", R"({"pause": 1})");
    EXPECT_EQ(VELAServiceCfgRunkeyGet("svc", &state), -1);

    EXPECT_EQ(VELAServiceCfgRunkeyGet("missing", &state), -1);
    EXPECT_EQ(VELAServiceIsEnabled("missing"), 0);
    // The unary plus turns each captureless lambda into a plain function pointer, so both share
    // one type in the initializer list.
    for (auto call : {+[](int *s) { return VELAServiceCfgRunkeyGet(nullptr, s); },
                      +[](int *) { return VELAServiceCfgRunkeyGet("svc", nullptr); }}) {
        ResetErrorWord();
        EXPECT_EQ(call(&state), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    ResetErrorWord();
    EXPECT_EQ(VELAServiceIsEnabled(nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

// Only the exact string "yes" counts: other case, trailing space, "no", a boolean or no member at
// all give 0. An override value counts as well.
TEST_F(ServiceStore, IsPackageOnlyForExactlyYes) {
    const struct {
        const char *member;  // the is_package part of the document; empty: none
        int expected;
    } cases[] = {
        {R"(, "is_package": "yes")", 1},
        {R"(, "is_package": "Yes")", 0},
        {R"(, "is_package": "YES")", 0},
        {R"(, "is_package": "yes ")", 0},
        {R"(, "is_package": "no")", 0},
        {R"(, "is_package": true)", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        WriteBase("svc",
                  std::string(R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]})") +
                      c.member + "}");
        EXPECT_EQ(VELAServiceIsPackage("svc"), c.expected);
    }
    WriteOverride("svc", R"({"is_package": "yes"})");
    EXPECT_EQ(VELAServiceIsPackage("svc"), 1);
    EXPECT_EQ(VELAServiceIsPackage("missing"), 0);
    ResetErrorWord();
    EXPECT_EQ(VELAServiceIsPackage(nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(WaitForSyslog("Invaild Argument (NULL != name)=[0]"));
}

// ---- The configuration-info table ------------------------------------------------------------

struct InfoRow {
    // Mask value passed to the info calls for this row.
    int mask;
    const char *member;
    // Kind of overlay the info write goes to, where 1 is the override and 2 the runtime.
    const char *inside;  // null: top level
    int kind;
};

// custom is the only top-level member written to the runtime file. Every other row goes to the
// override.
constexpr InfoRow kInfoRows[] = {
    {VELA_SERVICE_INFO_VOLUME, "volume", "required_resource", VELA_SERVICE_CFG_OVERRIDE},
    {VELA_SERVICE_INFO_SHARE, "share", "required_resource", VELA_SERVICE_CFG_OVERRIDE},
    {VELA_SERVICE_INFO_CUSTOM, "custom", nullptr, VELA_SERVICE_CFG_RUNTIME},
    {VELA_SERVICE_INFO_UPSTART, "upstart", "init_job_map", VELA_SERVICE_CFG_OVERRIDE},
    {VELA_SERVICE_INFO_SYSV, "sysv", "init_job_map", VELA_SERVICE_CFG_OVERRIDE},
    {VELA_SERVICE_INFO_REQUIRED_SERVICE, "required_velaservice", nullptr,
     VELA_SERVICE_CFG_OVERRIDE},
    {VELA_SERVICE_INFO_CONFLICT_SERVICE, "conflict_velaservice", nullptr,
     VELA_SERVICE_CFG_OVERRIDE},
    {VELA_SERVICE_INFO_FIREWALL, "firewall_section_map", nullptr, VELA_SERVICE_CFG_OVERRIDE},
    {VELA_SERVICE_INFO_REQUEST_SERVICE, "request_service", nullptr, VELA_SERVICE_CFG_OVERRIDE},
};

// {"member": [values]} or {"inside": {"member": [values]}}, as JSON text.
std::string Holding(const InfoRow &row, const std::string &values) {
    const std::string member = std::string("\"") + row.member + "\": [" + values + "]";
    return row.inside == nullptr ? "{" + member + "}"
                                 : std::string("{\"") + row.inside + "\": {" + member + "}}";
}

// A base document that passes the key check and holds the row's member with `values`.
std::string BaseHolding(const InfoRow &row, const std::string &values) {
    const std::string member = std::string("\"") + row.member + "\": [" + values + "]";
    const std::string head = R"({"auto_start": "yes", )";
    if (row.inside == nullptr) {
        return head + R"("init_job_map": {"upstart": ["j"]}, )" + member + "}";
    }
    if (strcmp(row.inside, "init_job_map") != 0) {
        return head + R"("init_job_map": {"upstart": ["j"]}, ")" + row.inside + "\": {" + member +
               "}}";
    }
    return head + R"("init_job_map": {)" +
           (strcmp(row.member, "upstart") == 0 ? "" : R"("upstart": ["j"], )") + member + "}}";
}

// For each row: the read appends only new strings, so {"b2"} plus "b1", 7, "b2", "b1" becomes
// {"b2", "b1"}. The write then puts just that member into the row's overlay and leaves the base
// untouched. The overlay list replaces the base's whole.
TEST_F(ServiceStore, ConfigInfoEveryMaskReadsMergedAndWritesItsFile) {
    for (const InfoRow &row : kInfoRows) {
        SCOPED_TRACE(row.member);
        // Each row starts from empty folders, so one row's overlay cannot feed the next.
        RemoveAll();
        WriteBase("svc", BaseHolding(row, R"("b1", 7, "b2", "b1")"));
        ASSERT_EQ(VELAServiceCfgValidate(BasePath("svc").c_str()), 0);

        List got = NewList({"b2"});
        VLIBSzList *raw = got.release();
        EXPECT_EQ(VELAServiceCfgConfigInfoGet("svc", row.mask, &raw), 0);
        got.reset(raw);
        EXPECT_EQ(Items(got.get()), (std::vector<std::string>{"b2", "b1"}));

        const List values = NewList({"n1", "n2"});
        ASSERT_EQ(VELAServiceCfgConfigInfoSet("svc", row.mask, values.get()), 0);
        // The written overlay must hold only the member; the other overlay must not have been
        // created.
        const std::string written = row.kind == 1 ? OverridePath("svc") : RuntimePath("svc");
        const std::string other = row.kind == 1 ? RuntimePath("svc") : OverridePath("svc");
        EXPECT_EQ(FileAsPlain(written), Plain(Holding(row, R"("n1", "n2")")));
        EXPECT_FALSE(PathExists(other));
        EXPECT_EQ(FileAsPlain(BasePath("svc")), Plain(BaseHolding(row, R"("b1", 7, "b2", "b1")")))
            << "the base is never written";

        // A fresh empty list shows that the read now returns only the overlay's values, with
        // nothing from the base.
        got = NewList();
        raw = got.release();
        EXPECT_EQ(VELAServiceCfgConfigInfoGet("svc", row.mask, &raw), 0);
        got.reset(raw);
        EXPECT_EQ(Items(got.get()), (std::vector<std::string>{"n1", "n2"}));
    }
}

TEST_F(ServiceStore, ConfigInfoMasksAreNeverCombined) {
    WriteBase("svc", kValidBase);
    const List values = NewList({"x"});
    // Every one of these values is refused by both read and write with a bad-parameter code. No
    // overlay folder is made along the way.
    for (int mask : {0x003, 0x000, 0x200, 0x081, -1}) {
        SCOPED_TRACE(mask);
        List got = NewList();
        VLIBSzList *raw = got.release();
        ResetErrorWord();
        EXPECT_EQ(VELAServiceCfgConfigInfoGet("svc", mask, &raw), -1);
        got.reset(raw);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
        ResetErrorWord();
        EXPECT_EQ(VELAServiceCfgConfigInfoSet("svc", mask, values.get()), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_FALSE(PathExists(kOverrideDir));
    EXPECT_FALSE(PathExists(kRuntimeDir));
    ResetErrorWord();
    EXPECT_EQ(VELAServiceCfgConfigInfoSet(nullptr, VELA_SERVICE_INFO_VOLUME, values.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    // A null list pointer and a pointer to a null list are both refused.
    VLIBSzList *none = nullptr;
    for (VLIBSzList **plist : {static_cast<VLIBSzList **>(nullptr), &none}) {
        ResetErrorWord();
        EXPECT_EQ(VELAServiceCfgConfigInfoGet("svc", VELA_SERVICE_INFO_VOLUME, plist), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
}

// An empty or null list deletes only the member. Its parent stays, even when empty, and so do the
// other members. A parent that is not an object is replaced by a new object holding the member.
TEST_F(ServiceStore, ConfigInfoSetWithAnEmptyListRemovesOnlyTheMember) {
    WriteBase("svc", kValidBase);
    WriteOverride("svc", R"({"required_resource": {"volume": ["v"], "share": ["s"]},
                             "display_name": "D"})");
    const List empty = NewList();
    ASSERT_EQ(VELAServiceCfgConfigInfoSet("svc", VELA_SERVICE_INFO_VOLUME, empty.get()), 0);
    EXPECT_EQ(FileAsPlain(OverridePath("svc")),
              Plain(R"({"required_resource": {"share": ["s"]}, "display_name": "D"})"));
    ASSERT_EQ(VELAServiceCfgConfigInfoSet("svc", VELA_SERVICE_INFO_SHARE, nullptr), 0);
    EXPECT_EQ(FileAsPlain(OverridePath("svc")),
              Plain(R"({"required_resource": {}, "display_name": "D"})"));
    // A parent that is not an object is replaced by one.
    WriteOverride("svc", R"({"init_job_map": "x"})");
    const List jobs = NewList({"job"});
    ASSERT_EQ(VELAServiceCfgConfigInfoSet("svc", VELA_SERVICE_INFO_UPSTART, jobs.get()), 0);
    EXPECT_EQ(FileAsPlain(OverridePath("svc")), Plain(R"({"init_job_map": {"upstart": ["job"]}})"));
}

// A damaged overlay makes one write fail (and is deleted); the next starts from an empty object.
TEST_F(ServiceStore, ConfigInfoSetFailsOnceOnADamagedOverlay) {
    WriteBase("svc", kValidBase);
    WriteRuntime("svc", "[\"custom\"]");
    const List values = NewList({"reason"});
    // The runtime file holds an array, so this write fails and deletes it. The repeat then starts
    // from {} and writes only the custom member.
    EXPECT_EQ(VELAServiceCfgConfigInfoSet("svc", VELA_SERVICE_INFO_CUSTOM, values.get()), -1);
    EXPECT_TRUE(WaitForSyslog("Failed to get json object for set service config info"));
    EXPECT_FALSE(PathExists(RuntimePath("svc")));
    EXPECT_EQ(VELAServiceCfgConfigInfoSet("svc", VELA_SERVICE_INFO_CUSTOM, values.get()), 0);
    EXPECT_EQ(FileAsPlain(RuntimePath("svc")), Plain(R"({"custom": ["reason"]})"));
}

TEST_F(ServiceStore, ConfigInfoGetRefusesAParentThatIsNoObject) {
    WriteBase("svc", kValidBase);
    WriteOverride("svc", R"({"required_resource": ["x"]})");
    List got = NewList();
    VLIBSzList *raw = got.release();
    ResetErrorWord();
    // A parent that exists but is not an object fails the read as malformed.
    EXPECT_EQ(VELAServiceCfgConfigInfoGet("svc", VELA_SERVICE_INFO_VOLUME, &raw), -1);
    got.reset(raw);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_MALFORMED);
    // An absent parent or member reads as nothing.
    raw = got.release();
    // The override holds no init_job_map or firewall member, and the base has no sysv, so both
    // reads succeed and add nothing.
    EXPECT_EQ(VELAServiceCfgConfigInfoGet("svc", VELA_SERVICE_INFO_SYSV, &raw), 0);
    EXPECT_EQ(VELAServiceCfgConfigInfoGet("svc", VELA_SERVICE_INFO_FIREWALL, &raw), 0);
    got.reset(raw);
    EXPECT_EQ(got.get()->count, 0);
    raw = got.release();
    EXPECT_EQ(VELAServiceCfgConfigInfoGet("missing", VELA_SERVICE_INFO_FIREWALL, &raw), -1);
    got.reset(raw);
}

// The return is the list's count when the member is an array: {"b"} plus "a", "", "c" gives 4. It
// stays 4 on the repeat, when nothing is added. A member that is absent or not an array returns 0,
// and so does a document that is itself an array.
TEST(ServiceCfgListGetFromArray, AppendsNewStringsOnly) {
    const UniqueJson doc =
        Parse(R"({"list": ["a", 1, "b", null, "a", {"c": 1}, "", "c"], "text": "a", "obj": {}})");
    List list = NewList({"b"});
    VLIBSzList *raw = list.release();
    EXPECT_EQ(VELAServiceCfgListGetFromArray(doc.get(), "list", &raw), 4);
    EXPECT_EQ(Items(raw), (std::vector<std::string>{"b", "a", "", "c"}));
    EXPECT_EQ(VELAServiceCfgListGetFromArray(doc.get(), "list", &raw), 4);
    EXPECT_EQ(VELAServiceCfgListGetFromArray(doc.get(), "absent", &raw), 0);
    EXPECT_EQ(VELAServiceCfgListGetFromArray(doc.get(), "text", &raw), 0);
    EXPECT_EQ(VELAServiceCfgListGetFromArray(doc.get(), "obj", &raw), 0);
    list.reset(raw);
    const UniqueJson array = Parse("[\"a\"]");
    raw = list.release();
    EXPECT_EQ(VELAServiceCfgListGetFromArray(array.get(), "0", &raw), 0);
    list.reset(raw);

    VLIBSzList *none = nullptr;
    raw = list.release();
    // A null object, a null member, a null list pointer or a pointer to a null list is refused.
    const struct {
        json_object *obj;
        const char *member;
        VLIBSzList **plist;
    } bad[] = {{nullptr, "list", &raw},
               {doc.get(), nullptr, &raw},
               {doc.get(), "list", nullptr},
               {doc.get(), "list", &none}};
    for (const auto &c : bad) {
        ResetErrorWord();
        EXPECT_EQ(VELAServiceCfgListGetFromArray(c.obj, c.member, c.plist), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    list.reset(raw);
}

// A large service file (some megabytes, a long list) is read, checked, merged and listed whole.
TEST_F(ServiceStore, LargeFilesAreReadWhole) {
    // 100000 entries of "entry-N" make a base file over a megabyte. The runtime list adds "last",
    // replaces the base list whole, and is read back as 100001 entries. It is then written back
    // unchanged.
    std::string custom;
    const int count = 100000;
    for (int i = 0; i < count; ++i) {
        custom += (i == 0 ? "\"" : ", \"") + std::string("entry-") + std::to_string(i) + "\"";
    }
    WriteBase("svc", R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]},
                         "custom": [)" +
                         custom + "]}");
    WriteRuntime("svc", R"({"custom": [)" + custom + R"(, "last"]})");
    ASSERT_EQ(VELAServiceCfgValidate(BasePath("svc").c_str()), 0);
    List got = NewList();
    VLIBSzList *raw = got.release();
    ASSERT_EQ(VELAServiceCfgConfigInfoGet("svc", VELA_SERVICE_INFO_CUSTOM, &raw), 0);
    got.reset(raw);
    ASSERT_EQ(got.get()->count, count + 1);
    EXPECT_STREQ(VLIBCSzListGet(got.get(), count), "last");
    ASSERT_EQ(VELAServiceCfgConfigInfoSet("svc", VELA_SERVICE_INFO_CUSTOM, got.get()), 0);
    EXPECT_EQ(FileAsPlain(RuntimePath("svc")), Plain(R"({"custom": [)" + custom + R"(, "last"]})"));
}

}  // namespace
