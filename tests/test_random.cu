// Generators dpr32 / dpr64 and hash noise: sequences, edges, printed
// self-tests, host-device agreement.
#include "qircu_random.hpp"
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using qircu_test::bits;
using qircu_test::capture_stdout;

TEST(Dpr32, ConstantsAndFirstSteps) {
    EXPECT_EQ(qircuda::dpr32_mod, 536870912);
    EXPECT_EQ(qircuda::dpr32_mult, 25137);
    EXPECT_EQ(qircuda::random_dpr64_mod, 4294967295L);
    EXPECT_EQ(qircuda::random_dpr64_mult, 1201633L);

    int seed = 133;
    float r = qircuda::dpr32_randf(&seed);
    EXPECT_EQ(seed, 3343222);
    EXPECT_EQ(bits(r), bits(3343222.0f * 0x1p-29f));
    EXPECT_NEAR(r, 0.0062, 5e-5);
    r = qircuda::dpr32_randf(&seed);
    EXPECT_EQ(seed, 286709143);
    EXPECT_NEAR(r, 0.5340, 5e-5);
}

TEST(Dpr32, NormalDeviateConsumesTwoSteps) {
    int seed = 133;
    const float r = qircuda::dpr32_randnf(&seed);
    EXPECT_EQ(seed, 286709143);
    EXPECT_NEAR(r, -3.1145, 5e-5);

    // The first draw advances 156125487 to 0: log(0) makes the radius infinite.
    seed = 156125487;
    const float infinite = qircuda::dpr32_randnf(&seed);
    EXPECT_TRUE(std::isinf(infinite) && infinite > 0);
    EXPECT_EQ(seed, 1);
}

struct seed_step {
    int start, next;
};

TEST(Dpr32, StepsReduceAnySeedIntoRange) {
    const std::vector<seed_step> steps = {
        {0, 1},
        {133, 3343222},
        {-1, 536845776},
        {156125487, 0},
        {506649631, 536870896},
        {125904206, 536870895},
        {2147483647, static_cast<int>((2147483647u * 25137u + 1u) & 0x1FFFFFFFu)},
        {-2147483647 - 1, static_cast<int>((2147483648u * 25137u + 1u) & 0x1FFFFFFFu)}};
    for (const seed_step& s : steps) {
        int seed = s.start;
        qircuda::dpr32_nextseed(&seed);
        EXPECT_EQ(seed, s.next) << "from " << s.start;
    }
}

TEST(Dpr32, UniformReachesExactlyOne) {
    int seed = 506649631;  // advances to 2^29 - 16
    EXPECT_EQ(bits(qircuda::dpr32_randf(&seed)), bits(1.0f));
    seed = 125904206;  // advances to 2^29 - 17
    EXPECT_EQ(bits(qircuda::dpr32_randf(&seed)), 0x3F7FFFFFu);
}

TEST(Dpr32, NullSeedDrawsFromOne) {
    qircuda::dpr32_nextseed(nullptr);
    const float first = qircuda::dpr32_randf(nullptr);
    EXPECT_EQ(bits(first), bits(25138.0f * 0x1p-29f));
    EXPECT_EQ(bits(qircuda::dpr32_randf(nullptr)), bits(first));
    int one = 1;
    const float normal_from_one = qircuda::dpr32_randnf(&one);
    EXPECT_EQ(bits(qircuda::dpr32_randnf(nullptr)), bits(normal_from_one));
    EXPECT_EQ(bits(qircuda::dpr32_randnf(nullptr)), bits(normal_from_one));
}

TEST(Dpr64, FirstStepsEdgesAndNullSeed) {
    long seed = 133;
    EXPECT_NEAR(qircuda::dpr64_randd(&seed), 0.0372, 5e-5);
    EXPECT_EQ(seed, 159817190);
    seed = 133;
    EXPECT_NEAR(qircuda::dpr64_randf(&seed), 0.0372, 5e-5);
    EXPECT_EQ(seed, 159817190);

    seed = -1;
    qircuda::dpr64_nextseed(&seed);
    EXPECT_EQ(seed, 4293765663L);
    seed = 2600589181L;  // advances to 4294967294, the largest seed
    EXPECT_EQ(bits(qircuda::dpr64_randd(&seed)), bits(1.0));
    EXPECT_EQ(seed, 4294967294L);
    seed = 3228950374L;  // advances to 2^32 - 128
    EXPECT_EQ(bits(qircuda::dpr64_randf(&seed)), bits(1.0f));
    seed = 2381761317L;  // advances to 2^32 - 129: the float just below 1
    EXPECT_EQ(bits(qircuda::dpr64_randf(&seed)), 0x3F7FFFFFu);
    seed = 1L << 40;
    qircuda::dpr64_nextseed(&seed);
    EXPECT_TRUE(seed >= 0 && seed <= 4294967294L);

    qircuda::dpr64_nextseed(nullptr);
    EXPECT_EQ(bits(qircuda::dpr64_randd(nullptr)), bits(1.0 / 4294967294.0));
    EXPECT_EQ(bits(qircuda::dpr64_randd(nullptr)), bits(1.0 / 4294967294.0));
    EXPECT_EQ(bits(qircuda::dpr64_randf(nullptr)), bits(0x1p-32f));
}

TEST(Dpr64, DivisionIsExactNotAReciprocalProduct) {
    // 3 / 4294967294 and 3 * (1 / 4294967294) differ in the last bit.
    long seed = 0;
    for (long start : {0L, 7L, 123456789L, 4000000000L}) {
        seed = start;
        const double r = qircuda::dpr64_randd(&seed);
        EXPECT_EQ(bits(r), bits(static_cast<double>(seed) / 4294967294.0));
    }
}

TEST(SelfTest, Dprg32PrintsTheSequences) {
    const std::string expected =
        "Tests for dprg:\n"
        "dpr32_randf test\n"
        "seed: 3343222 rand: 0.0062\n"
        "seed: 286709143 rand: 0.5340\n"
        "seed: 52604904 rand: 0.0980\n"
        "seed: 16415593 rand: 0.0306\n"
        "seed: 321900826 rand: 0.5996\n"
        "seed: 439548411 rand: 0.8187\n"
        "seed: 125038348 rand: 0.2329\n"
        "seed: 246634829 rand: 0.4594\n"
        "seed: 411275710 rand: 0.7661\n"
        "seed: 251240799 rand: 0.4680\n"
        "\n"
        "\n"
        "dpr32_randnf test\n"
        "seed: 286709143 rand: -3.1145\n"
        "seed: 16415593 rand: 2.1158\n"
        "seed: 439548411 rand: 0.4233\n"
        "seed: 246634829 rand: -1.6519\n"
        "seed: 251240799 rand: -0.7153\n"
        "seed: 221174321 rand: -1.1152\n"
        "seed: 205982659 rand: -0.6643\n"
        "seed: 455163413 rand: 0.8041\n"
        "seed: 463960359 rand: 0.9556\n"
        "seed: 367969529 rand: -0.6747\n";
    EXPECT_EQ(capture_stdout(qircuda::test_dprg32), expected);
}

TEST(SelfTest, Dprg64PrintsTheSequences) {
    const std::string draws =
        "seed: 159817190 rand: 0.0372\n"
        "seed: 736809936 rand: 0.1716\n"
        "seed: 1985699599 rand: 0.4623\n"
        "seed: 200606033 rand: 0.0467\n"
        "seed: 4084787310 rand: 0.9511\n"
        "seed: 2050899676 rand: 0.4775\n"
        "seed: 2266303679 rand: 0.5277\n"
        "seed: 2620607403 rand: 0.6102\n"
        "seed: 2739304525 rand: 0.6378\n"
        "seed: 1549205096 rand: 0.3607\n";
    const std::string expected = "Tests for dprg:\ndpr64_randd test\n" + draws + "\n\n" + "dpr64_randf test\n" + draws;
    EXPECT_EQ(capture_stdout(qircuda::test_dprg64), expected);
}

struct generator_draws {
    int next32;
    int after_uniform32;
    float uniform32;
    int after_normal32;
    float normal32;
    long next64;
    double uniform64d;
    float uniform64f;
};

struct draw_everything {
    QIRCU_HD generator_draws operator()(const long& start) const {
        generator_draws d{};
        int s32 = static_cast<int>(start);
        d.next32 = s32;
        qircuda::dpr32_nextseed(&d.next32);
        d.after_uniform32 = s32;
        d.uniform32 = qircuda::dpr32_randf(&d.after_uniform32);
        d.after_normal32 = s32;
        d.normal32 = qircuda::dpr32_randnf(&d.after_normal32);
        d.next64 = start;
        qircuda::dpr64_nextseed(&d.next64);
        long s64 = start;
        d.uniform64d = qircuda::dpr64_randd(&s64);
        s64 = start;
        d.uniform64f = qircuda::dpr64_randf(&s64);
        return d;
    }
};

TEST(Generators, HostAndKernelAgreeBitForBit) {
    const std::vector<long> starts = {0,         1,          133,         -1,          156125487,   506649631,
                                      125904206, 2147483647, -2147483647, 2600589181L, 3228950374L, 987654321};
    const auto host = qircu_test::map_on_host(starts, draw_everything());
    const auto device = qircu_test::map_on_device(starts, draw_everything());
    ASSERT_EQ(device.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(device[i].next32, host[i].next32) << starts[i];
        EXPECT_EQ(device[i].after_uniform32, host[i].after_uniform32);
        EXPECT_EQ(bits(device[i].uniform32), bits(host[i].uniform32));
        EXPECT_EQ(device[i].after_normal32, host[i].after_normal32);
        EXPECT_EQ(device[i].next64, host[i].next64);
        EXPECT_EQ(bits(device[i].uniform64d), bits(host[i].uniform64d));
        EXPECT_EQ(bits(device[i].uniform64f), bits(host[i].uniform64f));
        // logf and cosf come from each side's math library.
        if (std::isfinite(host[i].normal32)) {
            EXPECT_NEAR(device[i].normal32, host[i].normal32, 1e-5f * (1 + std::fabs(host[i].normal32)));
        } else {
            EXPECT_EQ(bits(device[i].normal32), bits(host[i].normal32));
        }
    }
}

struct hash_case {
    float x;
    std::uint32_t expected_bits;
};

// Reference bits from an independent single-precision evaluation in the
// specified order (every operation rounded separately).
TEST(HashNoise, OneDimensionalValuesOnTheHost) {
    const std::vector<hash_case> cases = {{0.0f, 0x3f24a8c1u},     {1.0f, 0x3f553261u},    {-1.0f, 0x3f553261u},
                                          {0.5f, 0x3f4ea4a9u},     {123.25f, 0x3f786c22u}, {9999.5f, 0x3d12a305u},
                                          {-7777.0f, 0x3e6b1c43u}, {1e-3f, 0x3f5566cfu},   {3e5f, 0x3f24a8c1u}};
    for (const hash_case& c : cases) EXPECT_EQ(bits(qircuda::fhash1d_su(c.x)), c.expected_bits) << c.x;
    EXPECT_NEAR(qircuda::fhash1d_su(0.0f), 0.6432, 5e-5);
    EXPECT_NEAR(qircuda::fhash1d_su(1.0f), 0.8328, 5e-5);
    EXPECT_NEAR(qircuda::fhash1d_su(0.5f), 0.8072, 5e-5);
}

TEST(HashNoise, ChainedValuesOnTheHost) {
    EXPECT_EQ(bits(qircuda::fhash3d_su(1, 2, 3)), 0x3f0dab9fu);
    EXPECT_NEAR(qircuda::fhash3d_su(1, 2, 3), 0.5534, 5e-5);
    EXPECT_EQ(bits(qircuda::fhash3d_su(-4.5f, 0.25f, 100)), 0x3f22d0e5u);
    EXPECT_EQ(bits(qircuda::fhash4d_su(1, 2, 3, 4)), 0x3f523a2au);
}

TEST(HashNoise, SymmetryPeriodAndRange) {
    for (float x : {0.0f, 0.25f, 1.0f, 17.5f, 4242.0f, 9999.0f, 123456.0f, 1e-20f}) {
        EXPECT_EQ(bits(qircuda::fhash1d_su(x)), bits(qircuda::fhash1d_su(-x))) << x;
        const float h = qircuda::fhash1d_su(x);
        EXPECT_TRUE(h >= 0.0f && h < 1.0f) << x;
    }
    EXPECT_EQ(bits(qircuda::fhash1d_su(-0.0f)), bits(qircuda::fhash1d_su(0.0f)));
    EXPECT_EQ(bits(qircuda::fhash1d_su(1.0f)), bits(qircuda::fhash1d_su(10001.0f)));
    EXPECT_EQ(bits(qircuda::fhash1d_su(3.0f)), bits(qircuda::fhash1d_su(20003.0f)));
}

TEST(HashNoise, NonFiniteInputGivesNaN) {
    const float inf = qircuda::finf;
    const float nan = qircuda::fnan;
    for (float x : {inf, -inf, nan}) {
        EXPECT_TRUE(std::isnan(qircuda::fhash1d_su(x)));
        EXPECT_TRUE(std::isnan(qircuda::fhash3d_su(0, 0, x)));
        EXPECT_TRUE(std::isnan(qircuda::fhash3d_su(x, 0, 0)));
        EXPECT_TRUE(std::isnan(qircuda::fhash4d_su(0, x, 0, 0)));
        EXPECT_TRUE(std::isnan(qircuda::fhash4d_su(0, 0, 0, x)));
    }
}

QIRCU_ROW_FUNCTION(hash_everything, float, x, qircuda::fhash3d_su(x, 2 * x, 0.5f * x));

TEST(HashNoise, KernelValuesStayInRange) {
    const std::vector<float> xs = {0, 1, -1, 0.5f, 77.25f, 1e4f, qircuda::finf};
    const auto device = qircu_test::map_on_device(xs, hash_everything());
    ASSERT_EQ(device.size(), xs.size());
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) EXPECT_TRUE(device[i] >= 0.0f && device[i] < 1.0f);
    EXPECT_TRUE(std::isnan(device.back()));
}

}  // namespace
