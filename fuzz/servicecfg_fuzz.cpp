// Fuzzes the service configuration store with random base, override and runtime files: the key
// check, the reading of each file kind and the merge must never crash or wait, the merged
// document holds exactly the members of the three documents with the latest file winning each,
// overlays that are not objects are gone afterwards, a list written to the runtime file reads
// back from the merged document, and no temporary file is left behind.
//
// Input layout (so that seeds stay readable text): the base file, the override file and the
// runtime file, separated by lines "%%"; a part that is missing means no file.
#include <json-c/json_object.h>
#include <json-c/linkhash.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "vlib_error.h"
#include "vlib_scoped.h"
#include "vlib_servicecfg.h"
#include "vlib_szlist.h"

namespace {

constexpr char kName[] = "fuzz";
constexpr char kBaseDir[] = "/usr/vela/etc/velaservice.d";
constexpr char kOverrideDir[] = "/usr/vela/etc/velaservice.override";
constexpr char kRuntimeDir[] = "/run/velaservice/service";
constexpr char kSeparator[] = "\n%%\n";

const int kMasks[] = {0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100};

[[noreturn]] void Fail(const char *what, const std::string &detail = "") {
    fprintf(stderr, "servicecfg_fuzz: %s %s\n", what, detail.c_str());
    abort();
}

std::string PathIn(const char *dir) {
    return std::string(dir) + "/" + kName + ".cfg";
}

void WriteWhole(const std::string &path, std::string_view content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.good()) {
        Fail("cannot write", path);
    }
}

void Clean() {
    std::error_code ignored;
    std::filesystem::remove_all(kBaseDir, ignored);
    std::filesystem::remove_all(kOverrideDir, ignored);
    std::filesystem::remove_all("/run/velaservice", ignored);
}

struct CleanAtExit {
    CleanAtExit() { atexit(Clean); }
};

std::string Plain(json_object *doc) {
    return json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN);
}

bool Has(json_object *doc, const char *key) {
    return doc != nullptr && json_object_object_get_ex(doc, key, nullptr);
}

// Every member of the merged document comes from the latest of runtime, override and base that
// has it, and every member of the three is there.
void CheckMerge(json_object *merged, json_object *base, json_object *override,
                json_object *runtime) {
    size_t expectedCount = 0;
    for (json_object *doc : {base, override, runtime}) {
        if (doc == nullptr) {
            continue;
        }
        for (const lh_entry *entry = json_object_get_object(doc)->head; entry != nullptr;
             entry = entry->next) {
            const char *key = static_cast<const char *>(lh_entry_k(entry));
            const bool later = (doc == base && (Has(override, key) || Has(runtime, key))) ||
                               (doc == override && Has(runtime, key));
            const bool earlier = (doc == override && Has(base, key)) ||
                                 (doc == runtime && (Has(base, key) || Has(override, key)));
            if (!earlier) {
                ++expectedCount;
            }
            if (later) {
                continue;
            }
            json_object *value = static_cast<json_object *>(lh_entry_v(entry));
            json_object *mergedValue = nullptr;
            if (!json_object_object_get_ex(merged, key, &mergedValue)) {
                Fail("merged document lacks", key);
            }
            const std::string want = value == nullptr ? "null" : Plain(value);
            const std::string got = mergedValue == nullptr ? "null" : Plain(mergedValue);
            if (want != got) {
                Fail("merged member differs:", std::string(key) + " " + want + " vs " + got);
            }
        }
    }
    if (static_cast<size_t>(json_object_object_length(merged)) != expectedCount) {
        Fail("merged document has other members");
    }
}

void ExpectNoTemporaryFiles() {
    for (const char *dir : {kBaseDir, kOverrideDir, kRuntimeDir}) {
        std::error_code ignored;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ignored)) {
            const std::string name = entry.path().filename();
            if (name.find(".cfg.") != std::string::npos) {
                Fail("temporary file left:", entry.path());
            }
        }
    }
}

// An overlay file, when present, is a JSON object afterwards (one that is not was deleted).
void ExpectOverlayIsObjectOrGone(const std::string &path, int kind) {
    if (!std::filesystem::is_regular_file(path)) {
        return;
    }
    vela::UniqueJson doc(VELAServiceCfgRootObjectGetByType(kName, kind));
    if (!doc || !json_object_is_type(doc.get(), json_type_object)) {
        Fail("an overlay read twice is still no object:", path);
    }
}

std::vector<std::string> InfoOf(int mask) {
    VLIBSzList *list = VLIBCSzListAlloc(0);
    std::vector<std::string> items;
    if (list != nullptr && VELAServiceCfgConfigInfoGet(kName, mask, &list) == 0) {
        for (int i = 0; i < list->count; ++i) {
            items.emplace_back(VLIBCSzListGet(list, i));
        }
    }
    VLIBCSzListFree(list);
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CleanAtExit cleanAtExit;
    Clean();
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string_view> parts;
    while (parts.size() < 3) {
        const size_t separator = input.find(kSeparator);
        parts.push_back(input.substr(0, separator));
        if (separator == std::string_view::npos) {
            break;
        }
        input.remove_prefix(separator + sizeof kSeparator - 1);
    }
    const std::string basePath = PathIn(kBaseDir);
    const std::string overridePath = PathIn(kOverrideDir);
    const std::string runtimePath = PathIn(kRuntimeDir);
    const std::string *paths[] = {&basePath, &overridePath, &runtimePath};
    for (size_t i = 0; i < parts.size(); ++i) {
        WriteWhole(*paths[i], parts[i]);
    }

    const int valid = VELAServiceCfgValidate(basePath.c_str());
    VELAServiceCfgValidate(overridePath.c_str());
    VELAServiceCfgValidate(runtimePath.c_str());

    // Each kind once (this deletes overlays that are not objects), then the merge.
    vela::UniqueJson base(VELAServiceCfgRootObjectGetByType(kName, VELA_SERVICE_CFG_BASE));
    if ((valid == 0) != static_cast<bool>(base)) {
        Fail("the check and the base reading disagree");
    }
    vela::UniqueJson override(VELAServiceCfgRootObjectGetByType(kName, VELA_SERVICE_CFG_OVERRIDE));
    vela::UniqueJson runtime(VELAServiceCfgRootObjectGetByType(kName, VELA_SERVICE_CFG_RUNTIME));
    ExpectOverlayIsObjectOrGone(overridePath, VELA_SERVICE_CFG_OVERRIDE);
    ExpectOverlayIsObjectOrGone(runtimePath, VELA_SERVICE_CFG_RUNTIME);
    vela::UniqueJson merged(VELAServiceCfgRootObjectGet(kName));
    if (static_cast<bool>(merged) != static_cast<bool>(base)) {
        Fail("the merge and the base reading disagree");
    }
    if (merged) {
        CheckMerge(merged.get(), base.get(), override.get(), runtime.get());
    }

    // The readers on the merged document.
    char value[16];
    VELAServiceCfgStringValueGet(kName, "display_name", value, sizeof value);
    int state = 0;
    if (VELAServiceCfgRunkeyGet(kName, &state) == 0 && (state < 1 || state > 3)) {
        Fail("run state out of range");
    }
    VELAServiceIsEnabled(kName);
    VELAServiceIsPackage(kName);
    for (const int mask : kMasks) {
        InfoOf(mask);
    }

    // A list written to the runtime file is what the merged document then holds.
    if (merged) {
        VLIBSzList *list = VLIBCSzListAlloc(0);
        VLIBCSzListPush(&list, "first");
        VLIBCSzListPush(&list, "second");
        const int set = VELAServiceCfgConfigInfoSet(kName, VELA_SERVICE_INFO_CUSTOM, list);
        VLIBCSzListFree(list);
        if (set != 0) {
            Fail("writing the runtime list failed, code", std::to_string(VLIBCErrGet()));
        }
        if (InfoOf(VELA_SERVICE_INFO_CUSTOM) != std::vector<std::string>{"first", "second"}) {
            Fail("the runtime list does not read back");
        }
    }
    ExpectNoTemporaryFiles();

    // Listing moves an invalid base file aside and lists a valid one.
    VLIBSzList *names = VLIBCSzListAlloc(0);
    if (names == nullptr || VELAServiceEnum(&names) != 0) {
        Fail("listing failed");
    }
    const bool listed = names->count == 1 && std::string(VLIBCSzListGet(names, 0)) == kName;
    VLIBCSzListFree(names);
    if (listed != (valid == 0) || std::filesystem::exists(basePath) != (valid == 0)) {
        Fail("listing disagrees with the check");
    }
    return 0;
}
