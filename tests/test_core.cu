// Library constants, cuda_errortrap and the banner executable.
#include "qircu_cudafunctions.hpp"
#include "qircu_test_support.hpp"
#include "qircumath.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <string>

namespace {

using qircu_test::bits;

struct library_constants {
    int defnblocks, defnthreads, defcputhreads;
    double nan, inf, pi;
    float fnan, finf, pif;
};

QIRCU_HD library_constants read_constants() {
    return {qircuda::qircu_defnblocks,
            qircuda::qircu_defnthreads,
            qircuda::qircu_defcputhreads,
            qircuda::nan,
            qircuda::inf,
            qircuda::pi,
            qircuda::fnan,
            qircuda::finf,
            qircuda::pif};
}

void expect_constants(const library_constants& c) {
    EXPECT_EQ(c.defnblocks, 256);
    EXPECT_EQ(c.defnthreads, 512);
    EXPECT_EQ(c.defcputhreads, 8);
    EXPECT_EQ(bits(c.nan), 0x7FF8000000000000u);
    EXPECT_EQ(bits(c.fnan), 0x7FC00000u);
    EXPECT_EQ(bits(c.inf), 0x7FF0000000000000u);
    EXPECT_EQ(bits(c.finf), 0x7F800000u);
    EXPECT_EQ(bits(c.pi), 0x400921FB54442D19u);
    EXPECT_EQ(bits(c.pif), 0x40490FDBu);
}

QIRCU_ROW_FUNCTION(constants_in_kernel, int, , read_constants());

TEST(Constants, HostBitPatterns) { expect_constants(read_constants()); }

TEST(Constants, KernelBitPatterns) {
    const auto read = qircu_test::map_on_device(std::vector<int>{0}, constants_in_kernel());
    ASSERT_EQ(read.size(), 1u);
    expect_constants(read[0]);
}

TEST(Constants, AngleMultiplesAreExact) {
    EXPECT_EQ(bits(2.0 * qircuda::pi), 0x401921FB54442D19u);
    EXPECT_EQ(bits(qircuda::pi / 2.0), 0x3FF921FB54442D19u);
    EXPECT_EQ(bits(2.0f * qircuda::pif), 0x40C90FDBu);
}

TEST(Constants, PiPrintsWithItsLastDigit) {
    EXPECT_EQ(qircu_test::capture_stdout([] { qircuda::test_qircumath1(); }), "pi = 3.1415926535897936\n");
}

TEST(ErrorTrap, ReportsOncePerPendingError) {
    cudaGetLastError();
    std::string out = qircu_test::capture_stdout([] { EXPECT_EQ(qircuda::cuda_errortrap("quiet"), 0); });
    EXPECT_EQ(out, "");

    EXPECT_NE(cudaSetDevice(-1), cudaSuccess);
    out = qircu_test::capture_stdout([] { EXPECT_EQ(qircuda::cuda_errortrap("after setdevice"), 1); });
    EXPECT_EQ(out, std::string("after setdevice :") + cudaGetErrorString(cudaErrorInvalidDevice) + "\n");
    EXPECT_EQ(out, "after setdevice :invalid device ordinal\n");

    out = qircu_test::capture_stdout([] { EXPECT_EQ(qircuda::cuda_errortrap("again"), 0); });
    EXPECT_EQ(out, "");
}

TEST(Banner, ExecutablePrintsExactlyTheBannerAndSucceeds) {
    FILE* p = popen(QIRCU_BANNER_EXECUTABLE, "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    const int status = pclose(p);
    EXPECT_EQ(out, "ZAROVEDO2: Cuda Library Tests.\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
