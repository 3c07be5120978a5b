// The updater program's entry point: the driver runs once and its status
// becomes the exit status.
#include "updater/updater.h"

int main(int argc, char **argv) {
    return updater::UpdaterMain(argc, argv);
}
