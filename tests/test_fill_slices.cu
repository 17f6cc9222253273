// Jumping a generator ahead, and slices of the random fills that reproduce
// the whole field piece by piece (runs on a GPU as well).
#include "qircu_random.hpp"
#include "qircu_test_support.hpp"
#include "qircuarray_dops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using qircu_test::bits;
using qircu_test::capture_stdout;

constexpr long long dpr32_period = 1LL << 29;
// The least common multiple of the cycle lengths modulo 3, 5, 17, 257 and 65537.
constexpr long long dpr64_period = 98304;
constexpr long long trillion = 1000000000000LL;

// Seeds in range and out of it, from a fixed engine.
std::vector<long long> start_seeds(std::size_t count, long long low, long long high) {
    std::mt19937_64 engine(20240611);
    std::uniform_int_distribution<long long> pick(low, high);
    std::vector<long long> seeds;
    for (std::size_t k = 0; k < count; ++k) seeds.push_back(pick(engine));
    return seeds;
}

// The step counts worth checking against stepping: the first few, around the
// period, and 10^12, which stepping reaches as its first step plus the rest
// modulo the period (the first step brings any start into the cycle).
std::vector<long long> step_counts(long long period) {
    return {0, 1, 2, period - 1, period, period + 1, trillion};
}

long long stepping_equivalent(long long n, long long period) { return n <= period + 1 ? n : 1 + (n - 1) % period; }

// Walks the generator once from `start` and checks the jump for every count.
template <typename Seed, typename Step, typename Skip>
void expect_jumps_match_stepping(Seed start, long long period, Step step, Skip skip) {
    struct jump {
        long long count, position;
    };
    std::vector<jump> jumps;
    for (long long n : step_counts(period)) jumps.push_back({n, stepping_equivalent(n, period)});
    std::sort(jumps.begin(), jumps.end(), [](const jump& a, const jump& b) { return a.position < b.position; });
    Seed x = start;
    long long k = 0;
    for (const jump& j : jumps) {
        for (; k < j.position; ++k) step(&x);
        Seed jumped = start;
        skip(&jumped, j.count);
        EXPECT_EQ(jumped, x) << "start " << start << ", n " << j.count;
    }
}

TEST(SkipAhead, Dpr32MatchesSteppingAcrossThePeriod) {
    // One walk over the period is seconds of stepping: one start, out of the
    // generator's range so that the first step must reduce it.
    const long long start = start_seeds(1, -2147483647LL - 1, -1).front();
    expect_jumps_match_stepping(static_cast<int>(start), dpr32_period, qircuda::dpr32_nextseed,
                                qircuda::dpr32_skipahead);
}

TEST(SkipAhead, Dpr64MatchesSteppingAcrossThePeriod) {
    std::vector<long long> starts = start_seeds(6, 0, 4294967294LL);
    starts.push_back(-1);
    starts.push_back(1LL << 40);
    for (long long start : starts)
        expect_jumps_match_stepping(static_cast<long>(start), dpr64_period, qircuda::dpr64_nextseed,
                                    qircuda::dpr64_skipahead);
}

TEST(SkipAhead, ShortJumpsFromManySeeds) {
    std::mt19937_64 engine(7);
    std::uniform_int_distribution<int> any_int(-2147483647 - 1, 2147483647);
    std::uniform_int_distribution<int> count(0, 3000);
    for (int trial = 0; trial < 200; ++trial) {
        const int start = any_int(engine);
        const int n = count(engine);
        int stepped32 = start;
        long stepped64 = start;
        for (int k = 0; k < n; ++k) {
            qircuda::dpr32_nextseed(&stepped32);
            qircuda::dpr64_nextseed(&stepped64);
        }
        int jumped32 = start;
        long jumped64 = start;
        qircuda::dpr32_skipahead(&jumped32, n);
        qircuda::dpr64_skipahead(&jumped64, n);
        ASSERT_EQ(jumped32, stepped32) << start << " " << n;
        ASSERT_EQ(jumped64, stepped64) << start << " " << n;
    }
}

TEST(SkipAhead, NegativeCountIsRefusedNullAndZeroChangeNothing) {
    int seed32 = 133;
    long seed64 = 133;
    EXPECT_EQ(capture_stdout([&] { qircuda::dpr32_skipahead(&seed32, -1); }),
              "qircu::dpr32_skipahead error: invalid argument\n");
    EXPECT_EQ(capture_stdout([&] { qircuda::dpr64_skipahead(&seed64, -trillion); }),
              "qircu::dpr64_skipahead error: invalid argument\n");
    EXPECT_EQ(seed32, 133);
    EXPECT_EQ(seed64, 133);
    EXPECT_EQ(capture_stdout([] { qircuda::dpr32_skipahead(nullptr, -5); }),
              "qircu::dpr32_skipahead error: invalid argument\n");

    // Zero steps do not even reduce a start out of range.
    seed32 = -7;
    seed64 = -7;
    const std::string quiet = capture_stdout([&] {
        qircuda::dpr32_skipahead(&seed32, 0);
        qircuda::dpr64_skipahead(&seed64, 0);
        qircuda::dpr32_skipahead(nullptr, trillion);
        qircuda::dpr64_skipahead(nullptr, 3);
    });
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(seed32, -7);
    EXPECT_EQ(seed64, -7);
}

struct jump_row {
    long long start;
    long long n;
};

struct jump_result {
    int seed32;
    long seed64;
};

struct jump_both {
    QIRCU_HD jump_result operator()(const jump_row& row) const {
        jump_result r{static_cast<int>(row.start), static_cast<long>(row.start)};
        qircuda::dpr32_skipahead(&r.seed32, row.n);
        qircuda::dpr64_skipahead(&r.seed64, row.n);
        return r;
    }
};

TEST(SkipAhead, KernelAgreesWithTheHost) {
    std::vector<jump_row> rows;
    for (long long start : {0LL, 133LL, -1LL, 2147483647LL, 4294967294LL})
        for (long long n : {0LL, 1LL, 2LL, dpr64_period + 1, dpr32_period - 1, dpr32_period, dpr32_period + 1, trillion,
                            9223372036854775807LL})
            rows.push_back({start, n});
    const auto host = qircu_test::map_on_host(rows, jump_both());
    const auto device = qircu_test::map_on_device(rows, jump_both());
    ASSERT_EQ(device.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(device[i].seed32, host[i].seed32) << rows[i].start << " " << rows[i].n;
        EXPECT_EQ(device[i].seed64, host[i].seed64) << rows[i].start << " " << rows[i].n;
    }
}

// A device buffer of `count` floats with sentinels after it.
class device_floats {
public:
    static constexpr int guard = 8;
    static constexpr float sentinel = -7.0f;
    explicit device_floats(int count) : count_(count) {
        const std::vector<float> initial(count + guard, sentinel);
        cudaMalloc(&data_, initial.size() * sizeof(float));
        cudaMemcpy(data_, initial.data(), initial.size() * sizeof(float), cudaMemcpyHostToDevice);
    }
    device_floats(const device_floats&) = delete;
    device_floats& operator=(const device_floats&) = delete;
    ~device_floats() { cudaFree(data_); }

    float* get() const { return data_; }
    // The elements and then the guard.
    std::vector<float> read() const {
        std::vector<float> values(count_ + guard);
        cudaMemcpy(values.data(), data_, values.size() * sizeof(float), cudaMemcpyDeviceToHost);
        return values;
    }

private:
    float* data_ = nullptr;
    int count_;
};

using fill_function = void (*)(float*, int, int*, int, int);
using slice_function = void (*)(float*, long long, int, int, const int*, int, int);

struct fill_kind {
    const char* name;
    fill_function full;
    slice_function slice;
};

const fill_kind fill_kinds[] = {{"uniform", qircuda::dbuff_rand_dpr32, qircuda::dbuff_rand_dpr32_slice},
                                {"normal", qircuda::dbuff_rand_dpr32n, qircuda::dbuff_rand_dpr32n_slice}};

std::vector<float> full_field(const fill_kind& kind, int n, int seed, int blocks, int threads) {
    device_floats field(n);
    kind.full(field.get(), n, &seed, blocks, threads);
    std::vector<float> values = field.read();
    values.resize(n);
    return values;
}

struct slice_case {
    const char* what;
    int n;
    long long first;
    int count;
    int blocks, threads;
};

// Rows of 3 x 7 = 21 threads, of 5 x 64 = 320, of 256 x 512 = 131072.
const slice_case slice_cases[] = {
    {"the whole field", 1000, 0, 1000, 3, 7},
    {"one element", 1000, 0, 1, 3, 7},
    {"the last element", 1000, 999, 1, 3, 7},
    {"inside one row", 1000, 23, 10, 3, 7},
    {"mid-row to mid-row over many rows", 1000, 30, 900, 3, 7},
    {"row-aligned", 6400, 640, 1280, 5, 64},
    {"mid-row start to the end", 6400, 3201, 3199, 5, 64},
    {"one thread", 500, 123, 200, 1, 1},
    {"more threads than elements", 5000, 4000, 777, 16, 512},
    {"deep rows of the benchmark grid", 3000000, 2500000, 300001, 256, 512},
    {"fewer elements than a row", 300, 17, 5, 256, 512},
};

TEST(SliceFill, MatchesTheFullFieldBitForBit) {
    for (const fill_kind& kind : fill_kinds) {
        for (const slice_case& c : slice_cases) {
            const int seed = 15;
            const std::vector<float> field = full_field(kind, c.n, seed, c.blocks, c.threads);
            device_floats slice(c.count);
            int slice_seed = seed;
            EXPECT_EQ(capture_stdout([&] {
                          kind.slice(slice.get(), c.first, c.count, c.n, &slice_seed, c.blocks, c.threads);
                      }),
                      "")
                << kind.name << ": " << c.what;
            EXPECT_EQ(slice_seed, seed) << "the slice advances nothing";
            const std::vector<float> values = slice.read();
            for (int j = 0; j < c.count; ++j)
                ASSERT_EQ(bits(values[j]), bits(field[c.first + j])) << kind.name << ": " << c.what << ", element " << j;
            for (int j = c.count; j < c.count + device_floats::guard; ++j)
                ASSERT_EQ(values[j], device_floats::sentinel) << kind.name << ": " << c.what << " wrote past its slice";
        }
    }
}

TEST(SliceFill, UnevenSlicesTileTheField) {
    const int n = 100003, blocks = 7, threads = 96;
    const std::vector<long long> cuts = {0, 1, 671, 672, 5000, 33333, 99999, n};
    for (const fill_kind& kind : fill_kinds) {
        for (int seed : {-2147483647 - 1, 0, 987654321}) {
            const std::vector<float> field = full_field(kind, n, seed, blocks, threads);
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                const int count = static_cast<int>(cuts[k + 1] - cuts[k]);
                device_floats part(count);
                kind.slice(part.get(), cuts[k], count, n, &seed, blocks, threads);
                const std::vector<float> values = part.read();
                for (int j = 0; j < count; ++j)
                    ASSERT_EQ(bits(values[j]), bits(field[cuts[k] + j])) << kind.name << " seed " << seed << " at "
                                                                          << cuts[k] + j;
            }
        }
    }
}

using qircu_test::seed_table;

// The kernels a GPU runs leave what the operations leave, on either backend.
TEST(SliceFill, KernelsLaunchedDirectlyMatchTheOperations) {
    const int n = 20011, blocks = 5, threads = 33;
    const long long first = 4000;
    const int count = 9001;
    const std::vector<int> table = seed_table(15, blocks * threads);
    int* seeds = nullptr;
    cudaMalloc(&seeds, table.size() * sizeof(int));
    cudaMemcpy(seeds, table.data(), table.size() * sizeof(int), cudaMemcpyHostToDevice);
    for (const bool normal : {false, true}) {
        const fill_kind& kind = fill_kinds[normal ? 1 : 0];
        device_floats by_kernel(count);
        if (normal)
            QIRCU_LAUNCH(qircuda::dbuff_rand_dpr32n_slice_kf, blocks, threads, by_kernel.get(), first, count, seeds);
        else
            QIRCU_LAUNCH(qircuda::dbuff_rand_dpr32_slice_kf, blocks, threads, by_kernel.get(), first, count, seeds);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<float> field = full_field(kind, n, 15, blocks, threads);
        const std::vector<float> values = by_kernel.read();
        for (int j = 0; j < count; ++j) ASSERT_EQ(bits(values[j]), bits(field[first + j])) << kind.name << " " << j;
        EXPECT_EQ(values[count], device_floats::sentinel);
    }
    cudaFree(seeds);
}

struct bad_call {
    const char* what;
    bool null_buffer, null_seed;
    long long first;
    int count, n, blocks, threads;
    const char* error;
};

TEST(SliceFill, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
    const char* invalid = "invalid argument";
    const char* configuration = "invalid configuration argument";
    const std::vector<bad_call> calls = {
        {"null buffer", true, false, 0, 4, 100, 2, 32, invalid},
        {"null seed", false, true, 0, 4, 100, 2, 32, invalid},
        {"negative first", false, false, -1, 4, 100, 2, 32, invalid},
        {"negative count", false, false, 0, -4, 100, 2, 32, invalid},
        {"negative n", false, false, 0, 0, -1, 2, 32, invalid},
        {"past n", false, false, 97, 4, 100, 2, 32, invalid},
        {"first beyond any int", false, false, 1LL << 40, 4, 100, 2, 32, invalid},
        {"no blocks", false, false, 0, 4, 100, 0, 32, configuration},
        {"no threads", false, false, 0, 4, 100, 2, 0, configuration},
        {"negative blocks", false, false, 0, 4, 100, -2, 32, configuration},
        {"too many threads per block", false, false, 0, 4, 100, 2, 2048, configuration},
        {"a table past 2^31 - 1 entries", false, false, 0, 4, 100, 1 << 22, 1024, "out of memory"},
    };
    for (const fill_kind& kind : fill_kinds) {
        const std::string operation = kind.slice == qircuda::dbuff_rand_dpr32_slice ? "dbuff_rand_dpr32_slice"
                                                                                     : "dbuff_rand_dpr32n_slice";
        for (const bad_call& c : calls) {
            device_floats buffer(4);
            const int seed = 42;
            const std::string out = capture_stdout([&] {
                kind.slice(c.null_buffer ? nullptr : buffer.get(), c.first, c.count, c.n, c.null_seed ? nullptr : &seed,
                           c.blocks, c.threads);
            });
            EXPECT_EQ(out, "qircu::" + operation + " error: " + c.error + "\n") << c.what;
            for (float v : buffer.read()) ASSERT_EQ(v, device_floats::sentinel) << c.what;
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
        }
    }
}

TEST(SliceFill, EmptySliceDoesNothing) {
    device_floats buffer(4);
    const int seed = 42;
    const std::string out = capture_stdout([&] {
        qircuda::dbuff_rand_dpr32_slice(buffer.get(), 100, 0, 100, &seed, 2, 32);
        qircuda::dbuff_rand_dpr32n_slice(nullptr, 0, 0, 0, &seed, 2, 32);
    });
    EXPECT_EQ(out, "");
    for (float v : buffer.read()) EXPECT_EQ(v, device_floats::sentinel);
}

}  // namespace
