// QIRCU_DEVICE_COUNT: the devices a program sees from its start, with peer
// access between them, as a multi-GPU program meets them. Each case runs a
// two-GPU program (emulated_devices_probe.cu) with the variable set as a user
// sets it.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct run_result {
    std::string output;  // standard output and standard error
    int status;
};

run_result run_probe(const std::string& environment) {
    // Without the checks a suite run may set: their summary would join the output.
    const std::string command = "env -u QIRCU_CHECK " + environment + " " QIRCU_PROBE_EXECUTABLE " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return {"", -1};
    run_result r{"", 0};
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) r.output.append(chunk, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(DeviceCountVariable, TwoDevicesCopyAndWriteThroughPeerAccess) {
    const run_result r = run_probe("QIRCU_DEVICE_COUNT=2");
    EXPECT_EQ(r.output,
              "2 devices\n"
              "peer access 0 -> 1: 1, 1 -> 0: 1\n"
              "second buffer on device 1\n"
              "peer copy and peer writes: 65536 elements as expected\n");
    EXPECT_EQ(r.status, 0);
}

TEST(DeviceCountVariable, SetsTheCountAUserAsksFor) {
    const struct {
        const char* environment;
        const char* output;
        int status;
    } cases[] = {
        {"-u QIRCU_DEVICE_COUNT", "1 device\n", 0},
        {"QIRCU_DEVICE_COUNT=", "1 device\n", 0},
        {"QIRCU_DEVICE_COUNT=1", "1 device\n", 0},
        {"QIRCU_DEVICE_COUNT=0", "cudaGetDeviceCount: no CUDA-capable device is detected\n", 1},
        {"QIRCU_DEVICE_COUNT=4", "4 devices\n"
                                 "peer access 0 -> 1: 1, 1 -> 0: 1\n"
                                 "second buffer on device 1\n"
                                 "peer copy and peer writes: 65536 elements as expected\n",
         0},
        {"QIRCU_DEVICE_COUNT=two",
         "qircu_hostrt: QIRCU_DEVICE_COUNT=two is no device count from 0 to 64; 1 device\n1 device\n", 0},
        {"QIRCU_DEVICE_COUNT=65",
         "qircu_hostrt: QIRCU_DEVICE_COUNT=65 is no device count from 0 to 64; 1 device\n1 device\n", 0},
        {"QIRCU_DEVICE_COUNT=-2",
         "qircu_hostrt: QIRCU_DEVICE_COUNT=-2 is no device count from 0 to 64; 1 device\n1 device\n", 0},
    };
    for (const auto& c : cases) {
        const run_result r = run_probe(c.environment);
        EXPECT_EQ(r.output, c.output) << c.environment;
        EXPECT_EQ(r.status, c.status) << c.environment;
    }
}

}  // namespace
