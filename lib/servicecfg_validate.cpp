// VELAServiceCfgValidate: checks a base service file against the service key table, row by row
// in the table's order, and logs the first row that fails.
#include <json-c/json_object.h>
#include <unistd.h>

#include <cerrno>

#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_validate";

struct KeyRow {
    const char *member;
    const char *inside;  // the object holding the member; null: the top level
    json_type type;
    bool required;
};

// Applied in this order. Any array that is present must hold at least one element; members not
// in the table are allowed.
constexpr KeyRow kKeyTable[] = {
    {"service_name", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_velaservice", nullptr, json_type_array, false},
    {"conflict_velaservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};

// Whether `root` satisfies `row`; logs the reason when it does not. A JSON null counts as a
// present member of the wrong type.
bool RowHolds(json_object *root, const KeyRow &row) {
    json_object *container = root;
    if (row.inside != nullptr) {
        if (!json_object_object_get_ex(root, row.inside, &container)) {
            if (!row.required) {
                return true;
            }
            VLOG(LOG_ERR, "required object [%s] is not exist", row.inside);
            return false;
        }
        if (!json_object_is_type(container, json_type_object)) {
            VLOG(LOG_ERR, "[%s] is not a json type object", row.inside);
            return false;
        }
    }
    json_object *member = nullptr;
    if (!json_object_object_get_ex(container, row.member, &member)) {
        if (!row.required) {
            return true;
        }
        VLOG(LOG_ERR, "required key [%s] not exist", row.member);
        return false;
    }
    if (!json_object_is_type(member, row.type)) {
        VLOG(LOG_ERR, "[%s] json type is not correct", row.member);
        return false;
    }
    if (row.type == json_type_array && json_object_array_length(member) == 0) {
        VLOG(LOG_ERR, "[%s] json array is empty", row.member);
        return false;
    }
    return true;
}

}  // namespace

extern "C" int VELAServiceCfgValidate(const char *path) {
    if (path == nullptr) {
        VLOG(LOG_ERR, "Bad Parameters.");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (access(path, R_OK) != 0) {
        return errno == ENOENT ? VLIB_FAIL(VLIB_ERR_NO_FILE, -1) : VLIB_FAIL(VLIB_ERR_SYSCALL, -1);
    }
    vela::servicecfg::LoadResult loaded;
    const vela::UniqueJson root = vela::servicecfg::LoadJsonFile(path, &loaded);
    if (!root) {
        VLOG(LOG_ERR, "[%s] is not a json format file.", path);
        return VLIB_FAIL(VLIB_ERR_MALFORMED, -1);
    }
    for (const KeyRow &row : kKeyTable) {
        if (!RowHolds(root.get(), row)) {
            VLOG(LOG_ERR, "[%s] CheckFromat failed", path);
            return VLIB_FAIL(VLIB_ERR_MALFORMED, -1);
        }
    }
    return 0;
}
