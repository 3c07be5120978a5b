// VELAServiceEnum: lists the names of the services whose base files pass the key check.
#include <cstring>
#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file_internal.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/service_enum";

constexpr int kWorkListSize = 512;

}  // namespace

extern "C" int VELAServiceEnum(VLIBSzList **plist) {
    // *plist must already be allocated; names are appended after whatever it holds.
    if (plist == nullptr || *plist == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    vela::UniqueSzList paths(VLIBCSzListAlloc(kWorkListSize));
    if (!paths) {
        return -1;
    }
    // VELAServiceCfgEnum takes the list by address and may replace it. Ownership is handed over
    // and then taken back before the result is checked, so the list is freed on either outcome.
    VLIBSzList *list = paths.release();
    const int listed = VELAServiceCfgEnum(&list);
    paths.reset(list);
    if (listed < 0) {
        return -1;
    }
    const size_t suffixLength = strlen(vela::servicecfg::kFileSuffix);
    for (int i = 0; i < paths.get()->count; ++i) {
        std::string_view file = VLIBCSzListGet(paths.get(), i);
        // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole string is kept.
        file.remove_prefix(file.rfind('/') + 1);
        if (file.size() < suffixLength) {
            continue;
        }
        file.remove_suffix(suffixLength);
        char name[256] = {};
        // Longer names are cut to 255 characters; the zeroed array keeps them terminated.
        file.copy(name, sizeof name - 1);
        // On failure, the names already pushed stay in *plist.
        if (VLIBCSzListPush(plist, name) < 0) {
            return -1;
        }
    }
    return 0;
}
