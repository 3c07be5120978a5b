// What a step of the update run returns: where the run goes next, and the status and stage letter
// it stands at then (on a way out, those it ends with). The driver alone records them in the run
// state and chooses between the exit path and the rollback.
#pragma once

namespace updater {

// Where the update run goes after a step.
enum class Next { kGoOn, kExitPath, kRollback };

struct StepResult {
    Next next = Next::kGoOn;
    int status = 0;  // 0 while the run goes on
    char stage = 0;  // stage letter of the progress file
};

// The step is done; the run stands at `stage` and goes on.
constexpr StepResult GoOn(char stage) {
    return StepResult{Next::kGoOn, 0, stage};
}

// The step failed: the run ends with `status` at stage `stage`, through `next`.
constexpr StepResult Fail(int status, char stage, Next next) {
    return StepResult{next, status, stage};
}

}  // namespace updater
