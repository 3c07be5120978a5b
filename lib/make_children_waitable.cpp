// vela::MakeChildrenWaitable: SIGCHLD made waitable for the whole program, once, at its start; the
// disposition the program was handed still goes to every program it starts.
#include "proc_internal.h"
#include "vlib_proc.h"

namespace vela {

void MakeChildrenWaitable() {
    // Held for the rest of the program; a later call finds it made already.
    static const proc::ChildWaitScope forTheProgram;
}

}  // namespace vela
