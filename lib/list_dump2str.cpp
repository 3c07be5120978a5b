// VLIBCSzListDump2Str: joins a list's items with a separator into a caller's buffer, failing
// (0xBF00) rather than cutting the text when it does not fit.
#include <syslog.h>

#include <cstdint>
#include <cstring>

#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_szlist.h"

namespace {
constexpr char kUnit[] = "lib/list_dump2str";
}  // namespace

extern "C" int VLIBCSzListDump2Str(const VLIBSzList *list, const char *sep, char *buf, int size) {
    if (list == nullptr || sep == nullptr || buf == nullptr || size <= 0) {
        VLIBCErrSet(VLIB_ERR_BAD_PARAM, kUnit, __LINE__);
        VLOG(LOG_ERR, "Parameter error");
        return -1;
    }
    memset(buf, 0, static_cast<size_t>(size));
    const size_t sepLen = strlen(sep);
    int64_t total = 0;
    for (int i = 0; i < list->count; ++i) {
        const char *item = list->items[i];
        const size_t itemLen = strlen(item);
        const size_t addSep = i > 0 ? sepLen : 0;
        total += static_cast<int64_t>(itemLen + addSep);
        if (total >= size) {
            return VLIB_FAIL(VLIB_ERR_JOIN_TOO_LONG, -1);
        }
        char *end = buf + (total - static_cast<int64_t>(itemLen + addSep));
        memcpy(end, sep, addSep);
        memcpy(end + addSep, item, itemLen);
    }
    return static_cast<int>(total);
}
