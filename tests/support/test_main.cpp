// Test entry point: refuses to run outside the appliance sandbox, where the tests would write to
// the machine's own /tmp, /etc.defaults and devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (getenv("APPLIANCE_SYSLOG") == nullptr) {
        fprintf(stderr, "%s: run me inside the appliance sandbox: appliance-run -- %s\n", argv[0],
                argv[0]);
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
