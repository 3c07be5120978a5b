// The state of the update run: one for the process.
#include "updater/run_state.h"

namespace updater {
namespace {

RunState gRun;

}  // namespace

RunState &CurrentRun() {
    return gRun;
}

}  // namespace updater
