// ResetServiceReasons: after a failed update on build "7135", the "vos-upgrade" reason taken out
// of the `custom` list of every package service. Each service is handled on its own; failures
// are logged and never stop the others. Both lists are freed on every path.
#include <cstring>

#include "updater/post_update.h"
#include "vlib_file.h"
#include "vlib_log.h"
#include "vlib_scoped.h"
#include "vlib_servicecfg.h"
#include "vlib_szlist.h"

namespace {

constexpr char kUnit[] = "updater";

// Compared as an exact string: only a build number read as "7135" goes on, and any other, such as
// "7136", is logged and left alone.
constexpr char kResetBuild[] = "7135";
constexpr char kUpgradeReason[] = "vos-upgrade";
constexpr int kListCapacity = 1024;

// Handles one service with a list the caller owns and reuses for every service: non-package
// services are skipped, a service whose custom list lacks the reason is left unwritten, and the
// list is written back only once the reason was removed.
void ResetServiceReason(const char *service, VLIBSzList **reasons) {
    if (VELAServiceIsPackage(service) != 1) {
        return;
    }
    // Cleared first so that reasons of the previous service are not written into this one.
    VLIBCSzListClear(*reasons);
    if (VELAServiceCfgConfigInfoGet(service, VELA_SERVICE_INFO_CUSTOM, reasons) != 0) {
        VLOG(LOG_ERR, "Failed to get info of %s %s", service, vela::ErrorWordText().c_str());
        return;
    }
    const int index = VLIBCSzListFind(*reasons, kUpgradeReason);
    if (index < 0) {
        return;
    }
    // The set runs only when the removal succeeded, so a failed removal never writes back the
    // unchanged list.
    if (VLIBCSzListRemove(*reasons, index) == nullptr ||
        VELAServiceCfgConfigInfoSet(service, VELA_SERVICE_INFO_CUSTOM, *reasons) != 0) {
        VLOG(LOG_ERR, "Failed to reset %s %s", service, vela::ErrorWordText().c_str());
    }
}

}  // namespace

void ResetServiceReasons(void) {
    char build[16] = {};
    if (VLIBCFileGetKeyValue(updater::kSystemVersionFile, "buildnumber", build, sizeof(build), 0) <
        1) {
        VLOG_ERRWORD(LOG_ERR, "Failed to get build number ");
        return;
    }
    if (strcmp(build, kResetBuild) != 0) {
        VLOG(LOG_ERR, "No need to reset reason for v.%s ", build);
        return;
    }
    VLOG(LOG_ERR, "Start reset reason for v.%s ", build);
    VLIBSzList *services = VLIBCSzListAlloc(kListCapacity);
    VLIBSzList *reasons = VLIBCSzListAlloc(kListCapacity);
    auto release = vela::ScopeGuard([&] {
        VLIBCSzListFree(services);
        VLIBCSzListFree(reasons);
    });
    if (services == nullptr || reasons == nullptr) {
        VLOG_ERRWORD(LOG_ERR, "Failed to alloc list ");
        return;
    }
    if (VELAServiceEnum(&services) != 0) {
        VLOG_ERRWORD(LOG_ERR, "Failed to enum service ");
        return;
    }
    // Empty or null names are passed over rather than handed to the service calls.
    for (int i = 0; i < services->count; ++i) {
        const char *service = VLIBCSzListGet(services, i);
        if (service != nullptr && service[0] != '\0') {
            ResetServiceReason(service, &reasons);
        }
    }
}
