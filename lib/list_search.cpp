// VLIBCSzListSearch: binary search of a sorted range, giving the index of an equal item or the
// one's complement of the insertion point.
#include <cstring>

#include "vlib_error.h"
#include "vlib_string.h"
#include "vlib_szlist.h"

namespace {
constexpr char kUnit[] = "lib/list_search";
}  // namespace

extern "C" int VLIBCSzListSearch(const VLIBSzList *list, int lo, int hi, const char *s,
                                 int caseFlag) {
    if (list == nullptr || s == nullptr || lo < 0 || hi >= list->count) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (hi == -1) {
        return -1;
    }
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        int order;
        if (caseFlag != 0) {
            order = VLIBCUnicodeUtf8StrCaseCmp(s, list->items[mid]);
            if (order == -2) {
                return ~lo;
            }
        } else {
            order = strcmp(s, list->items[mid]);
        }
        if (order < 0) {
            hi = mid - 1;
        } else if (order > 0) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return ~lo;
}
