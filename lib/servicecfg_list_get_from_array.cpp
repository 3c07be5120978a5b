// VELAServiceCfgListGetFromArray: appends the strings of a JSON array member to a string list,
// each at most once.
#include <json-c/json_object.h>

#include <new>
#include <string>
#include <unordered_set>

#include "vlib_error.h"
#include "vlib_servicecfg.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_list_get_from_array";

int AppendNew(json_object *array, VLIBSzList **plist) {
    // What the list holds, placeholders left out: a lookup that stays fast for long arrays.
    std::unordered_set<std::string> held;
    for (int i = 0; i < (*plist)->count; ++i) {
        if ((*plist)->items[i] != (*plist)->empty) {
            held.emplace((*plist)->items[i]);
        }
    }
    const size_t length = json_object_array_length(array);
    for (size_t i = 0; i < length; ++i) {
        json_object *element = json_object_array_get_idx(array, i);
        if (!json_object_is_type(element, json_type_string)) {
            continue;
        }
        const char *text = json_object_get_string(element);
        if (held.contains(text)) {
            continue;
        }
        if (VLIBCSzListPush(plist, text) < 0) {
            return -1;
        }
        held.emplace(text);
    }
    return (*plist)->count;
}

}  // namespace

extern "C" int VELAServiceCfgListGetFromArray(json_object *obj, const char *member,
                                              VLIBSzList **plist) {
    if (obj == nullptr || member == nullptr || plist == nullptr || *plist == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    json_object *array = nullptr;
    if (!json_object_object_get_ex(obj, member, &array) ||
        !json_object_is_type(array, json_type_array)) {
        return 0;
    }
    return VLIB_GUARD_ALLOC(-1, [&] { return AppendNew(array, plist); });
}
