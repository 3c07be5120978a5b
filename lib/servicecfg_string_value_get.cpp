// VELAServiceCfgStringValueGet: a string member of a service's merged document, cut to the
// caller's buffer.
#include <json-c/json_object.h>

#include <cstring>

#include "vlib_error.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_string_value_get";

}  // namespace

// Returns 1 with the member's text copied into buf, or 0 with buf untouched when the merged
// document has no such member. Returns -1 on bad arguments, a failed load or a member that is not
// a string.
extern "C" int VELAServiceCfgStringValueGet(const char *name, const char *member, char *buf,
                                            int size) {
    if (name == nullptr || member == nullptr || buf == nullptr || size <= 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const vela::UniqueJson doc(VELAServiceCfgRootObjectGet(name));
    if (!doc) {
        return -1;
    }
    json_object *value = nullptr;
    if (!json_object_object_get_ex(doc.get(), member, &value)) {
        return 0;
    }
    if (!json_object_is_type(value, json_type_string)) {
        return VLIB_FAIL(VLIB_ERR_MALFORMED, -1);
    }
    const char *text = json_object_get_string(value);
    // At most size - 1 bytes are copied, so the terminator always fits: "pause" with size 6 copies
    // all five bytes, and with size 3 it yields "pa".
    const size_t length = strnlen(text, static_cast<size_t>(size) - 1);
    memcpy(buf, text, length);
    buf[length] = '\0';
    return 1;
}
