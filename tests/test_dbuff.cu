// Device-buffer fill, sum, extremes and random fills, through the runtime
// subset only (runs on a GPU as well).
#include "qircu_random.hpp"
#include "qircu_test_support.hpp"
#include "qircuarray_dops.hpp"
#include "qircuarray_dops_seed_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using qircu_test::bits;
using qircu_test::capture_stdout;

// A device buffer initialised from host values, released at scope exit.
class device_buffer {
public:
    explicit device_buffer(const std::vector<float>& values) : size_(values.size()) {
        cudaMalloc(&data_, values.size() * sizeof(float));
        cudaMemcpy(data_, values.data(), values.size() * sizeof(float), cudaMemcpyHostToDevice);
    }
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;
    ~device_buffer() { cudaFree(data_); }

    float* get() const { return data_; }
    std::vector<float> read() const {
        std::vector<float> values(size_);
        cudaMemcpy(values.data(), data_, values.size() * sizeof(float), cudaMemcpyDeviceToHost);
        return values;
    }

private:
    float* data_ = nullptr;
    std::size_t size_;
};

// Blocks and threads of dbuff_sum as its size rule defines them.
struct geometry {
    int blocks, threads;
};

geometry sum_geometry(int n) {
    if (n <= 100) return {1, 1};
    return {10, std::max(1, std::min(512, static_cast<int>(std::sqrt(static_cast<float>(n / 10)))))};
}

// The specified summation order: per-thread strided sums, then slots in order.
float reference_sum(const std::vector<float>& v) {
    const geometry g = sum_geometry(static_cast<int>(v.size()));
    const int slots = g.blocks * g.threads;
    float total = 0;
    for (int slot = 0; slot < slots; ++slot) {
        float s = 0;
        for (std::size_t i = slot; i < v.size(); i += slots) s = s + v[i];
        total = total + s;
    }
    return total;
}

std::vector<float> order_sensitive_values(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = (i % 3 == 0) ? 1e7f : 0.3f + 1e-3f * static_cast<float>(i % 101);
    return v;
}

TEST(SetAll, FillsWithAnyGeometry) {
    struct fill_case {
        int n, blocks, threads;
    };
    for (const fill_case& c : std::vector<fill_case>{{1000, 1, 1}, {1000, 7, 33}, {10, 4, 64}, {100000, 256, 512}}) {
        device_buffer buffer(std::vector<float>(c.n + 1, -1.0f));
        const std::string out =
            capture_stdout([&] { qircuda::dbuff_setall(buffer.get(), c.n, 2.5f, c.blocks, c.threads); });
        EXPECT_EQ(out, "");
        const std::vector<float> values = buffer.read();
        for (int i = 0; i < c.n; ++i) ASSERT_EQ(values[i], 2.5f) << i;
        EXPECT_EQ(values[c.n], -1.0f) << "element N is not the buffer's";
    }
}

TEST(SetAll, RejectedGeometryPrintsTheErrorLine) {
    device_buffer buffer(std::vector<float>(16, -1.0f));
    for (geometry g : {geometry{0, 32}, geometry{1, 0}, geometry{1, 2048}}) {
        const std::string out =
            capture_stdout([&] { qircuda::dbuff_setall(buffer.get(), 16, 1.0f, g.blocks, g.threads); });
        EXPECT_EQ(out, "qircu::dbuff_setall error: invalid configuration argument\n");
    }
    for (float v : buffer.read()) EXPECT_EQ(v, -1.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(SetAll, NullOrEmptyDoesNothing) {
    device_buffer buffer(std::vector<float>(4, -1.0f));
    const std::string out = capture_stdout([&] {
        qircuda::dbuff_setall<float>(nullptr, 4, 1.0f, 1, 1);
        qircuda::dbuff_setall(buffer.get(), 0, 1.0f, 1, 1);
        qircuda::dbuff_setall(buffer.get(), -3, 1.0f, 0, 0);
    });
    EXPECT_EQ(out, "");
    for (float v : buffer.read()) EXPECT_EQ(v, -1.0f);
}

TEST(Sum, FollowsTheSpecifiedOrderBitForBit) {
    for (int n : {1, 2, 99, 100, 101, 1000, 25999, 2621439, 2621440, 3000000}) {
        const std::vector<float> values = order_sensitive_values(n);
        device_buffer buffer(values);
        const float expected = reference_sum(values);
        EXPECT_EQ(bits(qircuda::dbuff_sum(buffer.get(), n)), bits(expected)) << "N = " << n;
    }
}

TEST(Sum, OrderMattersForTheChosenValues) {
    const std::vector<float> values = order_sensitive_values(1000);
    float sequential = 0;
    for (float v : values) sequential = sequential + v;
    EXPECT_NE(bits(sequential), bits(reference_sum(values)));
}

TEST(Sum, SmallCasesNaNAndEmpty) {
    device_buffer one(std::vector<float>{-4.25f});
    EXPECT_EQ(qircuda::dbuff_sum(one.get(), 1), -4.25f);
    std::vector<float> with_nan(500, 1.0f);
    with_nan[377] = qircuda::fnan;
    device_buffer nan_buffer(with_nan);
    EXPECT_TRUE(std::isnan(qircuda::dbuff_sum(nan_buffer.get(), 500)));
    EXPECT_EQ(qircuda::dbuff_sum<float>(nullptr, 10), 0.0f);
    EXPECT_EQ(qircuda::dbuff_sum(one.get(), 0), 0.0f);
    EXPECT_EQ(qircuda::dbuff_sum(one.get(), -1), 0.0f);
}

TEST(MinMax, ExtremesAcrossTheSizeRules) {
    for (int n : {1, 2, 25, 26, 51, 1000, 6553599, 6553600}) {
        std::vector<float> values(n);
        for (int i = 0; i < n; ++i) values[i] = static_cast<float>((i * 7919LL) % 10007) - 5000.0f;
        device_buffer buffer(values);
        float mn = 0, mx = 0;
        qircuda::dbuff_minmax(buffer.get(), n, &mn, &mx);
        EXPECT_EQ(mn, *std::min_element(values.begin(), values.end())) << "N = " << n;
        EXPECT_EQ(mx, *std::max_element(values.begin(), values.end())) << "N = " << n;
    }
}

TEST(MinMax, NaNOnlyCountsAsTheFirstElement) {
    std::vector<float> values(1000);
    for (int i = 0; i < 1000; ++i) values[i] = static_cast<float>(i % 97);
    values[0] = qircuda::fnan;
    device_buffer nan_first(values);
    float mn = 0, mx = 0;
    qircuda::dbuff_minmax(nan_first.get(), 1000, &mn, &mx);
    EXPECT_TRUE(std::isnan(mn));
    EXPECT_TRUE(std::isnan(mx));

    values[0] = 50.0f;
    values[1] = qircuda::fnan;  // first element of thread 1
    values[500] = qircuda::fnan;
    device_buffer nan_inside(values);
    qircuda::dbuff_minmax(nan_inside.get(), 1000, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 96.0f);
}

TEST(MinMax, FirstMetOfEqualSignedZerosWins) {
    for (int n : {10, 1000}) {
        std::vector<float> values(n, 0.0f);
        values[0] = -0.0f;
        device_buffer negative_first(values);
        float mn = 1, mx = 1;
        qircuda::dbuff_minmax(negative_first.get(), n, &mn, &mx);
        EXPECT_EQ(bits(mn), bits(-0.0f)) << n;
        EXPECT_EQ(bits(mx), bits(-0.0f)) << n;

        values.assign(n, -0.0f);
        values[0] = 0.0f;
        device_buffer positive_first(values);
        qircuda::dbuff_minmax(positive_first.get(), n, &mn, &mx);
        EXPECT_EQ(bits(mn), bits(0.0f)) << n;
        EXPECT_EQ(bits(mx), bits(0.0f)) << n;
    }
}

TEST(MinMax, NullOutputsAndEmptyInput) {
    device_buffer buffer(std::vector<float>{3, 1, 2});
    EXPECT_EQ(capture_stdout([&] { qircuda::dbuff_minmax<float>(buffer.get(), 3, nullptr, nullptr); }), "");
    float mx = 9;
    qircuda::dbuff_minmax<float>(buffer.get(), 3, nullptr, &mx);
    EXPECT_EQ(mx, 3.0f);
    float mn = 9;
    mx = 9;
    qircuda::dbuff_minmax<float>(nullptr, 3, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    mn = mx = 9;
    qircuda::dbuff_minmax(buffer.get(), 0, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    qircuda::dbuff_minmax<float>(nullptr, 0, nullptr, nullptr);
}

TEST(Kernels, CallableDirectlyWithAnyGrid) {
    const std::vector<float> values = order_sensitive_values(1000);
    device_buffer buffer(values);
    device_buffer sums(std::vector<float>(3 * 7, -1.0f));
    QIRCU_LAUNCH(qircuda::dbuff_sum_kf<float>, 3, 7, buffer.get(), 1000, sums.get());
    cudaDeviceSynchronize();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<float> partial = sums.read();
    for (int slot = 0; slot < 21; ++slot) {
        float s = 0;
        for (int i = slot; i < 1000; i += 21) s = s + values[i];
        EXPECT_EQ(bits(partial[slot]), bits(s));
    }
}

// Each buffer kernel launched directly over a table of geometries leaves
// exactly what its public operation leaves with the same geometry.
class KernelsAgainstOperations : public ::testing::Test {
protected:
    static constexpr int n = 20011;
    struct launch_geometry {
        const char* name;
        int blocks, threads;
    };
    const std::vector<launch_geometry> geometries = {
        {"one thread", 1, 1},           {"odd grid", 3, 7},   {"fewer threads than elements", 5, 33},
        {"more threads than elements", 80, 512}, {"256 x 512", 256, 512},
    };
    const std::vector<float> values = order_sensitive_values(n);
};

TEST_F(KernelsAgainstOperations, SetAll) {
    for (const launch_geometry& g : geometries) {
        device_buffer by_kernel(std::vector<float>(n, -1.0f)), by_operation(std::vector<float>(n, -1.0f));
        QIRCU_LAUNCH(qircuda::dbuff_setall_kf<float>, g.blocks, g.threads, by_kernel.get(), n, 2.5f);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << g.name;
        qircuda::dbuff_setall(by_operation.get(), n, 2.5f, g.blocks, g.threads);
        EXPECT_EQ(by_kernel.read(), by_operation.read()) << g.name;
        EXPECT_EQ(by_kernel.read(), std::vector<float>(n, 2.5f)) << g.name;
    }
}

// The kernel's slots, combined as dbuff_sum combines them.
TEST_F(KernelsAgainstOperations, Sum) {
    device_buffer buffer(values);
    std::vector<launch_geometry> all = geometries;
    const geometry own = sum_geometry(n);
    all.push_back({"the operation's own", own.blocks, own.threads});
    for (const launch_geometry& g : all) {
        const int slots = g.blocks * g.threads;
        device_buffer sums(std::vector<float>(slots, -1.0f));
        QIRCU_LAUNCH(qircuda::dbuff_sum_kf<float>, g.blocks, g.threads, buffer.get(), n, sums.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << g.name;
        const std::vector<float> partial = sums.read();
        float total = 0;
        for (int slot = 0; slot < slots; ++slot) {
            float s = 0;
            for (int i = slot; i < n; i += slots) s = s + values[i];
            ASSERT_EQ(bits(partial[slot]), bits(s)) << g.name << " slot " << slot;
            total = total + partial[slot];
        }
        if (g.blocks == own.blocks && g.threads == own.threads) {
            EXPECT_EQ(bits(total), bits(qircuda::dbuff_sum(buffer.get(), n)));
        }
    }
}

TEST_F(KernelsAgainstOperations, MinMax) {
    device_buffer buffer(values);
    std::vector<launch_geometry> all = geometries;
    const int own_threads = std::min(512, static_cast<int>(std::sqrt(static_cast<float>(n / 25))));
    all.push_back({"the operation's own", 25, own_threads});
    for (const launch_geometry& g : all) {
        const int slots = g.blocks * g.threads;
        device_buffer maxs(std::vector<float>(slots, -7.0f)), mins(std::vector<float>(slots, -7.0f));
        QIRCU_LAUNCH(qircuda::dbuff_minmax_kf<float>, g.blocks, g.threads, buffer.get(), n, maxs.get(), mins.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << g.name;
        const std::vector<float> mx = maxs.read(), mn = mins.read();
        for (int slot = 0; slot < slots; ++slot) {
            if (slot >= n) {
                // A thread without elements writes nothing.
                ASSERT_EQ(mx[slot], -7.0f) << g.name;
                continue;
            }
            float hi = values[slot], lo = values[slot];
            for (int i = slot + slots; i < n; i += slots) {
                if (values[i] > hi) hi = values[i];
                if (values[i] < lo) lo = values[i];
            }
            ASSERT_EQ(bits(mx[slot]), bits(hi)) << g.name << " slot " << slot;
            ASSERT_EQ(bits(mn[slot]), bits(lo)) << g.name << " slot " << slot;
        }
        if (g.blocks == 25 && g.threads == own_threads) {
            float lo = 0, hi = 0;
            qircuda::dbuff_minmax(buffer.get(), n, &lo, &hi);
            EXPECT_EQ(bits(hi), bits(*std::max_element(mx.begin(), mx.end())));
            EXPECT_EQ(bits(lo), bits(*std::min_element(mn.begin(), mn.end())));
        }
    }
}

using qircu_test::seed_table;

TEST_F(KernelsAgainstOperations, RandomFills) {
    for (const bool normal : {false, true}) {
        for (const launch_geometry& g : geometries) {
            const int threads = g.blocks * g.threads;
            device_buffer seeds_buffer{std::vector<float>(threads)};
            int* seeds = reinterpret_cast<int*>(seeds_buffer.get());
            const std::vector<int> table = seed_table(15, threads);
            cudaMemcpy(seeds, table.data(), threads * sizeof(int), cudaMemcpyHostToDevice);
            device_buffer by_kernel(std::vector<float>(n, -1.0f)), by_operation(std::vector<float>(n, -1.0f));
            int seed = 15;
            if (normal) {
                QIRCU_LAUNCH(qircuda::dbuff_rand_dpr32n_kf, g.blocks, g.threads, by_kernel.get(), n, seeds);
                qircuda::dbuff_rand_dpr32n(by_operation.get(), n, &seed, g.blocks, g.threads);
            } else {
                QIRCU_LAUNCH(qircuda::dbuff_rand_dpr32_kf, g.blocks, g.threads, by_kernel.get(), n, seeds);
                qircuda::dbuff_rand_dpr32(by_operation.get(), n, &seed, g.blocks, g.threads);
            }
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << g.name;
            const std::vector<float> a = by_kernel.read(), b = by_operation.read();
            for (int i = 0; i < n; ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << g.name << " normal " << normal << " " << i;
            EXPECT_EQ(seed, table.back()) << g.name;
        }
    }
}


TEST(RandomFill, SeedFifteenTable) {
    const std::vector<int> table = seed_table(15, 256 * 512);
    EXPECT_EQ(table[0], 402193);
    EXPECT_EQ(table[1], 446299300);
    EXPECT_EQ(table[2], 171002360);
    EXPECT_EQ(table.back(), 18022415);
    const std::vector<int> from_null = seed_table(1, 3);
    EXPECT_EQ(from_null, (std::vector<int>{50275, 190071126, 203723786}));
}

TEST(RandomFill, EverySeedTableEntryAndTheWrittenBackSeed) {
    struct geometry_case {
        int blocks, threads;
    };
    const std::vector<geometry_case> geometries = {{1, 1}, {1, 7}, {1, 8}, {1, 9}, {3, 3}, {2, 5}, {7, 13}, {5, 64}};
    for (int start : {-2147483647 - 1, -1, 0, 1, 15, 536870911, 2147483647}) {
        for (const geometry_case& g : geometries) {
            const int count = g.blocks * g.threads;
            device_buffer buffer(std::vector<float>(count, -1.0f));
            int seed = start;
            qircuda::dbuff_rand_dpr32(buffer.get(), count, &seed, g.blocks, g.threads);
            const std::vector<int> table = seed_table(start, count);
            EXPECT_EQ(seed, table.back()) << start << " " << count;
            const std::vector<float> values = buffer.read();
            for (int i = 0; i < count; ++i) {
                int s = table[i];
                ASSERT_EQ(bits(values[i]), bits(qircuda::dpr32_randf(&s))) << start << " " << count << " " << i;
            }
        }
    }
}

TEST(RandomFill, UniformElementsFollowEachThreadsSequence) {
    const int n = 300000, blocks = 256, threads = 512, stride = blocks * threads;
    device_buffer buffer(std::vector<float>(n, -1.0f));
    int seed = 15;
    EXPECT_EQ(capture_stdout([&] { qircuda::dbuff_rand_dpr32(buffer.get(), n, &seed, blocks, threads); }), "");
    EXPECT_EQ(seed, 18022415);
    const std::vector<float> values = buffer.read();
    EXPECT_NEAR(values[0], 0.8312, 5e-5);
    int thread0 = 402193;
    EXPECT_EQ(bits(values[0]), bits(qircuda::dpr32_randf(&thread0)));
    EXPECT_EQ(thread0, 446249026);

    const std::vector<int> table = seed_table(15, stride);
    for (int i0 : {0, 1, 2, 777, 40000, stride - 1}) {
        int s = table[i0];
        for (int i = i0; i < n; i += stride) ASSERT_EQ(bits(values[i]), bits(qircuda::dpr32_randf(&s))) << i;
    }
    for (float v : values) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

// Large enough for the host backend to split the fill into runs that start
// mid-row: rows of whole chains of 32 threads, rows ending in part of one,
// rows shorter than one.
TEST(RandomFill, EveryElementFollowsItsThreadsSequence) {
    struct grid {
        int blocks, threads;
    };
    const int n = 300007;
    for (const grid g : {grid{256, 512}, grid{7, 97}, grid{1, 31}, grid{3, 333}}) {
        const int stride = g.blocks * g.threads;
        device_buffer buffer(std::vector<float>(n, -1.0f));
        int seed = -5;
        qircuda::dbuff_rand_dpr32(buffer.get(), n, &seed, g.blocks, g.threads);
        const std::vector<int> table = seed_table(-5, stride);
        EXPECT_EQ(seed, table.back()) << g.threads;
        const std::vector<float> values = buffer.read();
        for (int t = 0; t < stride; ++t) {
            int s = table[t];
            for (int i = t; i < n; i += stride)
                ASSERT_EQ(bits(values[i]), bits(qircuda::dpr32_randf(&s))) << g.threads << ": element " << i;
        }
    }
}

// Runs of the seed table derived on their own, as the host twins derive them,
// against the one-step recurrence: starts and lengths about the jump of 8.
TEST(RandomFill, SeedTableRunsMatchTheRecurrence) {
    const int total = 40000;
    for (int start : {-2147483647 - 1, 15, 2147483647}) {
        const std::vector<int> table = seed_table(start, total);
        for (int first : {0, 1, 7, 8, 9, 4095, 39990}) {
            for (int count : {0, 1, 7, 8, 9, 10, 17, 30000}) {
                if (first + count > total) continue;
                std::vector<int> run(count + 1, -7);
                qircuda::detail::build_seed_table_range(start, first, count, run.data());
                for (int k = 0; k < count; ++k)
                    ASSERT_EQ(run[k], table[first + k])
                        << start << ": entry " << first + k << " of a run from " << first;
                EXPECT_EQ(run[count], -7) << "a run of " << count << " wrote past its end";
            }
        }
        for (int j : {0, 1, 8, total - 1}) EXPECT_EQ(qircuda::detail::seed_table_entry(start, j), table[j]) << start;
    }
}

TEST(RandomFill, NormalElementsFollowEachThreadsSequence) {
    const int n = 5000, blocks = 4, threads = 64, stride = blocks * threads;
    device_buffer buffer(std::vector<float>(n, -1.0f));
    int seed = 987;
    qircuda::dbuff_rand_dpr32n(buffer.get(), n, &seed, blocks, threads);
    const std::vector<int> table = seed_table(987, stride);
    EXPECT_EQ(seed, table.back());
    const std::vector<float> values = buffer.read();
    for (int i0 = 0; i0 < stride; ++i0) {
        int s = table[i0];
        for (int i = i0; i < n; i += stride) {
            const float expected = qircuda::dpr32_randnf(&s);
            // Device logf and cosf may differ from the host's in the last bits.
            ASSERT_NEAR(values[i], expected, 1e-5f * (1 + std::fabs(expected))) << i;
        }
    }
}

TEST(RandomFill, NullSeedStartsFromOneAndIsNotWritten) {
    device_buffer buffer(std::vector<float>(10, -1.0f));
    qircuda::dbuff_rand_dpr32(buffer.get(), 10, nullptr, 2, 8);
    const std::vector<int> table = seed_table(1, 16);
    const std::vector<float> values = buffer.read();
    for (int i = 0; i < 10; ++i) {
        int s = table[i];
        EXPECT_EQ(bits(values[i]), bits(qircuda::dpr32_randf(&s)));
    }
}

TEST(RandomFill, FewerElementsThanThreads) {
    device_buffer buffer(std::vector<float>(64, -1.0f));
    int seed = 3;
    qircuda::dbuff_rand_dpr32(buffer.get(), 40, &seed, 8, 32);
    const std::vector<float> values = buffer.read();
    const std::vector<int> table = seed_table(3, 256);
    for (int i = 0; i < 40; ++i) {
        int s = table[i];
        EXPECT_EQ(bits(values[i]), bits(qircuda::dpr32_randf(&s)));
    }
    for (int i = 40; i < 64; ++i) EXPECT_EQ(values[i], -1.0f);
    EXPECT_EQ(seed, table.back());
}

TEST(RandomFill, ZeroSizedGridReportsAndKeepsTheSeed) {
    device_buffer buffer(std::vector<float>(8, -1.0f));
    int seed = 42;
    EXPECT_EQ(capture_stdout([&] { qircuda::dbuff_rand_dpr32(buffer.get(), 8, &seed, 0, 512); }),
              "qircu::dbuff_rand_dpr32 error: invalid configuration argument\n");
    EXPECT_EQ(seed, 42);
    EXPECT_EQ(capture_stdout([&] { qircuda::dbuff_rand_dpr32n(buffer.get(), 8, &seed, 256, 0); }),
              "qircu::dbuff_rand_dpr32n error: invalid configuration argument\n");
    EXPECT_EQ(seed, 42);
    for (float v : buffer.read()) EXPECT_EQ(v, -1.0f);
}

TEST(RandomFill, NullOrEmptyBufferLeavesTheSeed) {
    device_buffer buffer(std::vector<float>(8, -1.0f));
    int seed = 42;
    qircuda::dbuff_rand_dpr32(nullptr, 8, &seed, 1, 1);
    qircuda::dbuff_rand_dpr32(buffer.get(), 0, &seed, 1, 1);
    qircuda::dbuff_rand_dpr32n(buffer.get(), -5, &seed, 1, 1);
    EXPECT_EQ(seed, 42);
}

TEST(RandomFill, Dpr64TouchesNothing) {
    device_buffer buffer(std::vector<float>(8, -1.0f));
    long seed = 42;
    EXPECT_EQ(capture_stdout([&] { qircuda::dbuff_rand_dpr64(buffer.get(), 8, &seed, 2, 4); }), "");
    EXPECT_EQ(seed, 42);
    for (float v : buffer.read()) EXPECT_EQ(v, -1.0f);
    qircuda::dbuff_rand_dpr64(nullptr, -1, nullptr, 0, 0);
}

TEST(RandomFill, OverflowingThreadCountIsRefused) {
    device_buffer buffer(std::vector<float>(8, -1.0f));
    int seed = 42;
    EXPECT_EQ(capture_stdout([&] { qircuda::dbuff_rand_dpr32(buffer.get(), 8, &seed, 1 << 22, 1024); }),
              "qircu::dbuff_rand_dpr32 error: out of memory\n");
    EXPECT_EQ(seed, 42);
    for (float v : buffer.read()) EXPECT_EQ(v, -1.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(RandomFill, NegativeThreadCountThrowsBadArrayLength) {
    struct negative_case {
        int blocks, threads;
    };
    // The last product lies below INT_MIN: cast to int it would read as 2^30.
    for (const negative_case c : {negative_case{-2, 16}, negative_case{1, -1}, negative_case{-2, 1610612736}}) {
        device_buffer buffer(std::vector<float>(8, -1.0f));
        int seed = 42;
        EXPECT_THROW(qircuda::dbuff_rand_dpr32(buffer.get(), 8, &seed, c.blocks, c.threads), std::bad_array_new_length);
        EXPECT_THROW(qircuda::dbuff_rand_dpr32n(buffer.get(), 8, &seed, c.blocks, c.threads),
                     std::bad_array_new_length);
        EXPECT_EQ(seed, 42);
        for (float v : buffer.read()) EXPECT_EQ(v, -1.0f);
    }
}

}  // namespace
