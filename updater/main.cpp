// The updater program's entry point. The update run is assembled here as its stages land.
#include <cstdio>

int main() {
    fputs("updater: the update run is not available in this build yet\n", stderr);
    return 1;
}
