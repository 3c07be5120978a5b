// ConfigInfoRowFind: the configuration-info table, one row per mask, and its exact-mask lookup.
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace vela::servicecfg {

namespace {

// In this order; a mask names exactly one row.
constexpr ConfigInfoRow kConfigInfoTable[] = {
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

}  // namespace

// Scans the table in order and returns the first row whose mask equals the argument. Masks are not
// combined: a value matching no single row, zero for instance, finds nothing.
const ConfigInfoRow *ConfigInfoRowFind(int mask) {
    for (const ConfigInfoRow &row : kConfigInfoTable) {
        if (row.mask == mask) {
            // The pointer is into the static table, valid for the whole run and never to be freed.
            return &row;
        }
    }
    // Both VELAServiceCfgConfigInfoGet and VELAServiceCfgConfigInfoSet turn a null row into
    // VLIB_ERR_BAD_PARAM.
    return nullptr;
}

}  // namespace vela::servicecfg
