// The kernel compiler's blocks against the fiber path: the same kernels, the
// same inputs, results equal bit for bit, and the results themselves right
// where a reference is simple.
#include "kernel_paths.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

namespace {

// Runs test kernels through the two copies declared in kernel_paths.hpp, compiled_path and
// fiber_path, with the same arguments, and compares the returned vectors byte for byte. Where a
// sequential reference is simple, a test also recomputes the result on the host, so that two
// copies wrong in the same way are still caught. Kernels without such a reference rest on the
// agreement of the copies alone. The tests share no state: inputs are fixed by the arguments, and
// a trace names the failing case.
template <typename T>
void expect_same_bits(const std::vector<T>& compiled, const std::vector<T>& fiber) {
    // The size check has to come first, since memcmp reads compiled.size() elements from both
    // vectors. ASSERT returns from this helper only, so the calling test goes on to index its
    // result even after a mismatch here.
    ASSERT_EQ(compiled.size(), fiber.size());
    // Comparing bytes is stricter than comparing floats in one way and looser in another: 0.0f and
    // -0.0f differ, while two NaNs with the same bits are equal.
    EXPECT_EQ(std::memcmp(compiled.data(), fiber.data(), sizeof(T) * compiled.size()), 0);
}

TEST(KernelPaths, BarrierFreeKernelsAgreeBitForBit) {
    for (const int n : {1, 127, 128, 1000, 4099, 100003}) {
        // A failure inside expect_same_bits reports the helper's own line, so this trace is what
        // tells which n went wrong.
        SCOPED_TRACE(n);
        expect_same_bits(compiled_path::saxpy_guarded(n), fiber_path::saxpy_guarded(n));
        expect_same_bits(compiled_path::saxpy_grid_stride(n), fiber_path::saxpy_grid_stride(n));
    }
}

TEST(KernelPaths, GuardsOnTheThreadIndexPassTheSameThreads) {
    // Inside the range, below it, across zero, and an index that wraps past
    // INT_MAX within the block (those threads pass again).
    const int near_top = std::numeric_limits<int>::max() - 40;
    // In the last case offset is INT_MAX - 40 and n is INT_MAX - 20. Threads 0 to 19 lie below n
    // and pass, 20 to 40 fail (thread 40 sits on INT_MAX), and 41 to 63 wrap to INT_MIN and
    // upwards, so they pass again.
    for (const auto& [offset, n] : {std::pair{0, 64}, std::pair{0, 0}, std::pair{-10, 5}, std::pair{5, 30},
                                    std::pair{near_top, near_top + 20}}) {
        SCOPED_TRACE(testing::Message() << offset << ", " << n);
        const std::vector<int> passed = compiled_path::guards_near_wrap(offset, n);
        expect_same_bits(passed, fiber_path::guards_near_wrap(offset, n));
        for (int x = 0; x < 64; ++x) {
            // The addition is done on unsigned values because overflow of a signed int is
            // undefined; converting back gives the wrapped index. With offset INT_MAX - 40, x = 41
            // gives INT_MIN.
            const int i = static_cast<int>(static_cast<unsigned int>(offset) + static_cast<unsigned int>(x));
            EXPECT_EQ(passed[x], i < n ? 1 : 0) << x;
        }
    }
}

// The inputs of the grid-stride kernels, as kernel_paths.cu fills them.
std::vector<float> stride_input(int n) {
    std::vector<float> v(n);
    // The factors have no exact float value, so a sum of these elements depends on the order of
    // its additions. That is what lets the sums below reveal a changed order, and why this
    // expression has to match the kernels' input to the last bit.
    for (int i = 0; i < n; ++i) v[i] = 0.37f * static_cast<float>(i % 97) + 0.1f * static_cast<float>(i % 13);
    return v;
}

TEST(KernelPaths, GridStrideLoopsKeepEachThreadsOrder) {
    struct shape {
        int blocks, threads, n;
    };
    // One round, whole rounds, a partial last round, fewer elements than threads.
    for (const shape& s : {shape{1, 1, 1}, shape{3, 64, 192}, shape{3, 64, 1000}, shape{7, 96, 4099}, shape{2, 256, 100}}) {
        SCOPED_TRACE(testing::Message() << s.blocks << " x " << s.threads << ", n = " << s.n);
        const std::vector<float> sums = compiled_path::stride_sums(s.blocks, s.threads, s.n);
        expect_same_bits(sums, fiber_path::stride_sums(s.blocks, s.threads, s.n));
        const std::vector<float> in = stride_input(s.n);
        // A thread that gets no element must leave exactly 0.0f, as threads 100 to 511 do for 2 x
        // 256 with n = 100.
        std::vector<float> expected(s.blocks * s.threads, 0.0f);
        // Element i belongs to thread i modulo the grid size, and going up through i adds each
        // thread's elements in its own loop order. For 3 x 64 and n = 1000 the grid is 192 and
        // 1000 = 5 * 192 + 40, so threads 0 to 39 add six elements and the others five.
        for (int i = 0; i < s.n; ++i) expected[i % (s.blocks * s.threads)] += in[i];
        expect_same_bits(sums, expected);
        // No host reference exists for this kernel or the next; only the two paths are held
        // against each other.
        expect_same_bits(compiled_path::uneven_strides(s.blocks, s.threads, s.n),
                         fiber_path::uneven_strides(s.blocks, s.threads, s.n));
        expect_same_bits(compiled_path::strides_until(s.blocks, s.threads, s.n),
                         fiber_path::strides_until(s.blocks, s.threads, s.n));
    }
    for (const shape& s : {shape{1, 1, 5}, shape{4, 64, 256}, shape{4, 64, 3001}, shape{3, 256, 200}}) {
        SCOPED_TRACE(testing::Message() << s.blocks << " x " << s.threads << ", n = " << s.n);
        expect_same_bits(compiled_path::stride_tree_sums(s.blocks, s.threads, s.n),
                         fiber_path::stride_tree_sums(s.blocks, s.threads, s.n));
    }
    // Whole warps: the first one shuffles before the loop.
    for (const shape& s : {shape{4, 64, 256}, shape{4, 64, 3001}, shape{2, 96, 1000}, shape{3, 256, 200}}) {
        SCOPED_TRACE(testing::Message() << s.blocks << " x " << s.threads << ", n = " << s.n);
        expect_same_bits(compiled_path::strides_after_shuffle(s.blocks, s.threads, s.n),
                         fiber_path::strides_after_shuffle(s.blocks, s.threads, s.n));
    }
}

// Where the compiler runs runs of consecutive blocks as one pass: grids of
// one block to many (so that the runs the runtime hands out end anywhere),
// grids and blocks of two and three dimensions, results that depend on the
// block in ways its neighbours do not share.
TEST(KernelPaths, BlocksRunTogetherKeepTheirOwnIndices) {
    struct shape {
        int grid_x, grid_y, grid_z, block_x, block_y, block_z;
    };
    for (const shape& s : {shape{1, 1, 1, 1, 1, 1}, shape{1, 1, 1, 64, 1, 1}, shape{37, 1, 1, 64, 1, 1},
                           shape{1001, 1, 1, 32, 1, 1}, shape{5, 3, 2, 4, 3, 2}, shape{2, 70, 1, 16, 1, 1},
                           shape{3, 1, 40, 1, 1, 8}}) {
        SCOPED_TRACE(testing::Message() << s.grid_x << " x " << s.grid_y << " x " << s.grid_z << " blocks of "
                                        << s.block_x << " x " << s.block_y << " x " << s.block_z);
        const std::vector<unsigned int> placed =
            compiled_path::grid_coordinates(s.grid_x, s.grid_y, s.grid_z, s.block_x, s.block_y, s.block_z);
        expect_same_bits(placed, fiber_path::grid_coordinates(s.grid_x, s.grid_y, s.grid_z, s.block_x, s.block_y, s.block_z));
        // Threads in one block. The reference below uses t as the thread's linear index within it,
        // from 0 to threads - 1.
        const unsigned int threads = s.block_x * s.block_y * s.block_z;
        std::vector<unsigned int> expected;
        // x runs fastest, then y, then z, which is the linear order of the blocks, so a block's
        // entries start at its linear index times threads. In the 5 x 3 x 2 grid with 24 threads a
        // block, block (1, 2, 1) has index 1 + 2 * 5 + 1 * 15 = 26 and starts at entry 624, with
        // the value (7 + 262 + 1009) * 4096 = 5234688. The largest block here has 64 threads, so t
        // stays below 4096 and never runs into the block's part.
        for (unsigned int z = 0; z < static_cast<unsigned int>(s.grid_z); ++z)
            for (unsigned int y = 0; y < static_cast<unsigned int>(s.grid_y); ++y)
                for (unsigned int x = 0; x < static_cast<unsigned int>(s.grid_x); ++x)
                    for (unsigned int t = 0; t < threads; ++t) expected.push_back((x * 7 + y * 131 + z * 1009) * 4096 + t);
        EXPECT_EQ(placed, expected);
    }
    for (const int blocks : {1, 2, 37, 1001})
        for (const int threads : {1, 64, 256}) {
            SCOPED_TRACE(testing::Message() << blocks << " blocks of " << threads);
            const std::vector<float> dependent = compiled_path::block_dependent(blocks, threads);
            expect_same_bits(dependent, fiber_path::block_dependent(blocks, threads));
            // i / threads is the block's linear index. Blocks with an odd index must leave zeros:
            // with 64 threads, entries 64 to 127 are zero, then 192 to 255. A grid of one block
            // has no odd block, so only the comparison of the paths covers it.
            for (int i = 0; i < blocks * threads; ++i)
                if (i / threads % 2 == 1) {
                    // ASSERT ends the whole test at the first wrong element, which keeps a bad
                    // block from printing a message for each of its threads.
                    ASSERT_EQ(dependent[i], 0.0f) << i;
                }
            expect_same_bits(compiled_path::shared_scratch(blocks, threads), fiber_path::shared_scratch(blocks, threads));
        }
}

TEST(KernelPaths, GridStrideLoopsOfBlocksRunTogetherKeepEachThreadsOrder) {
    struct shape {
        int grid_x, grid_y, threads, n;
    };
    // One block, rounds that end within a block and between blocks, more
    // threads than elements, a grid of two dimensions.
    for (const shape& s : {shape{1, 1, 64, 100}, shape{37, 1, 64, 100000}, shape{300, 1, 32, 50001},
                           shape{7, 3, 32, 5000}, shape{40, 25, 32, 100003}, shape{3, 5, 96, 3}}) {
        SCOPED_TRACE(testing::Message() << s.grid_x << " x " << s.grid_y << " blocks of " << s.threads << ", n = " << s.n);
        expect_same_bits(compiled_path::strides_2d(s.grid_x, s.grid_y, s.threads, s.n),
                         fiber_path::strides_2d(s.grid_x, s.grid_y, s.threads, s.n));
        // Only strides_2d takes the grid in two dimensions; the kernels below get the same number
        // of blocks in one row. For 7 x 3 blocks of 32 that is 672 threads, and n = 5000 = 7 * 672
        // + 296, so the last round fills blocks 0 to 8 and ends after 8 threads of block 9.
        const int blocks = s.grid_x * s.grid_y;
        const std::vector<float> sums = compiled_path::stride_sums(blocks, s.threads, s.n);
        expect_same_bits(sums, fiber_path::stride_sums(blocks, s.threads, s.n));
        const std::vector<float> in = stride_input(s.n);
        std::vector<float> expected(blocks * s.threads, 0.0f);
        for (int i = 0; i < s.n; ++i) expected[i % (blocks * s.threads)] += in[i];
        expect_same_bits(sums, expected);
        expect_same_bits(compiled_path::uneven_strides(blocks, s.threads, s.n),
                         fiber_path::uneven_strides(blocks, s.threads, s.n));
        expect_same_bits(compiled_path::strides_until(blocks, s.threads, s.n),
                         fiber_path::strides_until(blocks, s.threads, s.n));
    }
}

TEST(KernelPaths, AGuardThatWrapsInOneBlockOfARunLeavesThatBlockToTheFiberPath) {
    // The fourth block of 64 threads wraps past INT_MAX; the others do not.
    const int near_top = std::numeric_limits<int>::max() - 200;
    // With offset INT_MAX - 200 and n 100 above it, threads 0 to 99 pass and 100 to 200 fail.
    // Thread 201 wraps to INT_MIN and passes; it is thread 9 of block 3, as 201 = 3 * 64 + 9. With
    // 8 blocks, four more follow the one that wraps; with 4, it is the last of the grid.
    for (const auto& [offset, n, blocks] : {std::tuple{near_top, near_top + 100, 8}, std::tuple{0, 300, 8},
                                            std::tuple{-100, 50, 5}, std::tuple{near_top, near_top + 100, 4}}) {
        SCOPED_TRACE(testing::Message() << offset << ", " << n << ", " << blocks << " blocks");
        const std::vector<int> passed = compiled_path::guards_wrap_in_grid(offset, n, blocks);
        expect_same_bits(passed, fiber_path::guards_wrap_in_grid(offset, n, blocks));
        for (int k = 0; k < blocks * 64; ++k) {
            const int i = static_cast<int>(static_cast<unsigned int>(offset) + static_cast<unsigned int>(k));
            // A passing thread leaves its block index plus one, so 0 is kept for threads that
            // failed and a thread run under a neighbour's index shows up. Thread 99 must leave 2
            // and thread 201 of the first case 4.
            EXPECT_EQ(passed[k], i < n ? 1 + k / 64 : 0) << k;
        }
    }
}

TEST(KernelPaths, BarrierRegionsAgreeBitForBit) {
    for (const int threads : {1, 2, 64, 256}) {
        SCOPED_TRACE(threads);
        expect_same_bits(compiled_path::tree_sums(9, threads), fiber_path::tree_sums(9, threads));
        // The block is capped at 128 threads for this kernel, so the pass with 256 threads runs it
        // with 128.
        expect_same_bits(compiled_path::private_arrays_across_barriers(3, threads < 128 ? threads : 128),
                         fiber_path::private_arrays_across_barriers(3, threads < 128 ? threads : 128));
        expect_same_bits(compiled_path::dynamic_shared_reversal(4, threads), fiber_path::dynamic_shared_reversal(4, threads));
    }
    for (const auto& [width, height] : {std::pair{16, 16}, {33, 17}, {100, 3}}) {
        SCOPED_TRACE(width);
        expect_same_bits(compiled_path::transposed(width, height), fiber_path::transposed(width, height));
    }
}

TEST(KernelPaths, ScansAcrossTwentyBarriersMatchTheSequentialSums) {
    const int blocks = 3, threads = 512;
    const std::vector<int> compiled = compiled_path::block_scans(blocks, threads);
    expect_same_bits(compiled, fiber_path::block_scans(blocks, threads));
    for (int b = 0; b < blocks; ++b) {
        // The sum starts again at 0 in each block, so a scan that carried a value over from the
        // block before would fail at the next block's first element.
        int sum = 0;
        for (int t = 0; t < threads; ++t) {
            const int i = b * threads + t;
            // The inputs lie between -11 and 11. Since 7919 % 23 is 7, the first three are -11, -4
            // and 3, and block 0 must begin with -11, -15, -12. The largest i is 1535, so the
            // product stays far below INT_MAX.
            sum += (i * 7919) % 23 - 11;
            ASSERT_EQ(compiled[i], sum) << i;
        }
    }
}

TEST(KernelPaths, BarriersInLoopsOfABlockUniformTripCountAgreeBitForBit) {
    // Zero rounds is the edge where the loop around the barrier is never entered.
    for (const int rounds : {0, 1, 5})
        for (const int threads : {1, 64, 256}) {
            SCOPED_TRACE(testing::Message() << rounds << " rounds, " << threads << " threads");
            expect_same_bits(compiled_path::uniform_rounds(3, threads, rounds), fiber_path::uniform_rounds(3, threads, rounds));
        }
    for (const int n : {100, 1000})
        for (const int reps : {0, 3}) {
            SCOPED_TRACE(testing::Message() << n << " elements, " << reps << " repetitions");
            expect_same_bits(compiled_path::stride_then_barrier(n, reps), fiber_path::stride_then_barrier(n, reps));
        }
    for (const int threads : {1, 32, 100}) {
        SCOPED_TRACE(threads);
        const vote_loop_result compiled = compiled_path::vote_loop(4, threads);
        const vote_loop_result fiber = fiber_path::vote_loop(4, threads);
        // The values are compared by their bits; the round counts, one int for each block, are
        // compared as vectors so that a failure prints them.
        expect_same_bits(compiled.values, fiber.values);
        EXPECT_EQ(compiled.rounds, fiber.rounds);
    }
    // The first block's largest value, about 11.1, halves four times to below one.
    EXPECT_EQ(compiled_path::vote_loop(1, 100).rounds, std::vector<int>{4});
}

TEST(KernelPaths, ThreadsThatReturnBeforeABarrierAgreeBitForBit) {
    const int blocks = 5, threads = 64;
    for (const int live_blocks : {0, 2, 5}) {
        SCOPED_TRACE(testing::Message() << live_blocks << " blocks stay");
        const std::vector<float> compiled = compiled_path::uniform_exit(blocks, threads, live_blocks);
        expect_same_bits(compiled, fiber_path::uniform_exit(blocks, threads, live_blocks));
        // Blocks from live_blocks on return early and must leave zeros. With two live blocks those
        // are entries 128 to 319; with five the loop checks nothing and only the comparison of the
        // paths counts.
        for (int i = live_blocks * threads; i < blocks * threads; ++i) ASSERT_EQ(compiled[i], 0.0f) << i;
    }
    for (const int live : {0, 1, 40, 64}) {
        SCOPED_TRACE(testing::Message() << live << " threads stay");
        const std::vector<float> compiled = compiled_path::divergent_exit(3, threads, live);
        expect_same_bits(compiled, fiber_path::divergent_exit(3, threads, live));
        // The zeros are checked in the first block's 64 entries; the other two blocks are covered
        // by the comparison of the paths. With 40 live threads, entries 40 to 63 must be zero.
        for (int t = live; t < threads; ++t) ASSERT_EQ(compiled[t], 0.0f) << t;
    }
}

// Each element: its block's inclusive sum up to it, plus the one before it.
TEST(KernelPaths, ScansOnUnsignedIndicesMatchTheSequentialSums) {
    for (const int threads : {1, 2, 100, 512}) {
        SCOPED_TRACE(threads);
        const int blocks = 3;
        const std::vector<float> compiled = compiled_path::unsigned_scans(blocks, threads);
        expect_same_bits(compiled, fiber_path::unsigned_scans(blocks, threads));
        for (int b = 0; b < blocks; ++b) {
            // Whole numbers below 2^24 are exact in a float. A block's sums stay within 512 * 11 =
            // 5632, and two of them added within 11264, so the order in which the scan adds cannot
            // change the result and an exact comparison is right.
            float sum = 0, previous = 0;
            for (int t = 0; t < threads; ++t) {
                const int i = b * threads + t;
                sum += static_cast<float>((i * 7919) % 23 - 11);
                // A block's first thread has nothing before it, so previous is 0 there. Block 0
                // with 100 threads has the sums -11, -15, -12 and must leave -11, -26, -27.
                ASSERT_EQ(compiled[i], sum + previous) << i;
                previous = sum;
            }
        }
    }
}

TEST(KernelPaths, SharedAtomicsCountEveryElement) {
    struct shape {
        int blocks, threads, rows, n, spread;
    };
    // A partial last round, whole rounds, fewer bytes than threads, none;
    // every thread of a round on one bin or on three; rows that count each
    // byte again.
    for (const shape& s : {shape{5, 192, 1, 50000, 256}, shape{4, 128, 1, 4 * 128 * 6, 256}, shape{3, 256, 1, 100, 256},
                           shape{2, 64, 1, 0, 256}, shape{3, 96, 1, 10007, 1}, shape{1, 512, 1, 70000, 3},
                           shape{2, 32, 3, 5000, 256}}) {
        SCOPED_TRACE(testing::Message() << s.blocks << " x " << s.threads << " x " << s.rows << ", n = " << s.n
                                        << ", spread " << s.spread);
        const std::vector<unsigned int> compiled = compiled_path::histogram(s.blocks, s.threads, s.rows, s.n, s.spread);
        expect_same_bits(compiled, fiber_path::histogram(s.blocks, s.threads, s.rows, s.n, s.spread));
        std::vector<unsigned int> expected(256, 0);
        // With rows = 3 a byte counts 3 * 3 = 9 times, so the 5000 bytes of that case add up to
        // 45000 over the bins. With spread 1 all 10007 bytes fall into bin 0, and with n = 0 every
        // bin stays 0.
        for (int i = 0; i < s.n; ++i) expected[histogram_byte(i, s.spread)] += s.rows * s.rows;
        expect_same_bits(compiled, expected);
    }
}

TEST(KernelPaths, SharedAtomicsReturnEachThreadItsTurn) {
    struct shape {
        int blocks, threads, n, spread;
    };
    for (const shape& s : {shape{3, 128, 10000, 256}, shape{2, 64, 3001, 1}, shape{1, 256, 100, 5}}) {
        SCOPED_TRACE(testing::Message() << s.blocks << " x " << s.threads << ", n = " << s.n << ", spread " << s.spread);
        const std::vector<unsigned int> compiled = compiled_path::shared_tickets(s.blocks, s.threads, s.n, s.spread);
        expect_same_bits(compiled, fiber_path::shared_tickets(s.blocks, s.threads, s.n, s.spread));
        // Per block and bin, the tickets handed out are 0, 1, ..., count - 1.
        std::vector<unsigned int> expected(128, 0);
        // One round of the loop covers this many elements, and a block takes the same slice of
        // s.threads elements from each round.
        const int grid = s.blocks * s.threads;
        for (int block = 0; block < s.blocks; ++block) {
            std::vector<unsigned int> counts(64, 0);
            // Starts at the block's slice of the first round and moves on by a whole grid; the
            // inner test on i + x cuts off a last round that ends within the slice. For 2 x 64 and
            // n = 3001 = 23 * 128 + 57, block 0 gets 23 * 64 + 57 = 1529 elements and block 1 gets
            // 1472.
            for (int i = block * s.threads; i < s.n; i += grid)
                for (int x = 0; x < s.threads && i + x < s.n; ++x) ++counts[histogram_byte(i + x, s.spread) % 64];
            for (int b = 0; b < 64; ++b) {
                // The first 64 entries hold the elements per bin and the last 64 the sum of the
                // tickets, both added up over the blocks. Which thread drew which ticket does not
                // affect them.
                expected[b] += counts[b];
                // The tickets 0 to count - 1 sum to count * (count - 1) / 2. For the 1529 and 1472
                // elements above, all in bin 0, that is 1168156 + 1082656 = 2250812. An empty bin
                // is fine too: count - 1 wraps around, but the product with 0 is 0.
                expected[64 + b] += counts[b] * (counts[b] - 1) / 2;
            }
        }
        expect_same_bits(compiled, expected);
    }
}

TEST(KernelPaths, GridStrideExitTestsAtTheirEdges) {
    constexpr unsigned int top = std::numeric_limits<unsigned int>::max();
    struct unsigned_case {
        int blocks, threads;
        unsigned int base, limit;
    };
    // Indices that wrap past zero in a later round, in the first, right at
    // the limit, and none.
    for (const unsigned_case& c : {unsigned_case{1, 64, top - 79, top}, unsigned_case{2, 64, top - 300, top - 2},
                                   unsigned_case{2, 96, top - 40, top}, unsigned_case{3, 64, 0, 1000},
                                   unsigned_case{1, 64, 5000, 5000 + 64 * 3}}) {
        SCOPED_TRACE(testing::Message() << c.blocks << " x " << c.threads << ", from " << c.base << " below " << c.limit);
        const std::vector<unsigned int> compiled = compiled_path::wrapping_strides(c.blocks, c.threads, c.base, c.limit);
        expect_same_bits(compiled, fiber_path::wrapping_strides(c.blocks, c.threads, c.base, c.limit));
        const unsigned int grid = c.blocks * c.threads;
        for (unsigned int t = 0; t < grid; ++t) {
            unsigned int count = 0;
            unsigned int last = 0;
            // The unsigned addition wraps by definition, as the kernel's index must. In the first
            // case, a grid of 64 from top - 79, thread 15 runs once and then meets top, which is
            // not below the limit. Thread 16 goes on from top - 63 to 0 and leaves there with a
            // count of 2. Thread 0 visits top - 79, top - 15 and 48.
            for (unsigned int i = c.base + t; i < c.limit; i += grid) {
                ++count;
                last = i;
                // This ends a thread that wrapped. Without it the first case would not finish: 64
                // divides 2^32, so a thread that never lands on top itself would go round for
                // ever. It also means that in the case from 0 below 1000 a thread leaves after one
                // iteration.
                if (i < 4096) break;
            }
            EXPECT_EQ(compiled[2 * t], count) << t;
            EXPECT_EQ(compiled[2 * t + 1], last) << t;
        }
    }
    struct signed_case {
        int blocks, threads, first, last;
    };
    // The limit is inclusive. The second case ends on 767, the last index of the fourth round of
    // 192, so thread 191 visits 191, 383, 575 and 767 for a count of 4 and a sum of 1916; an
    // exclusive test would lose its last step. From 7 through 7 only thread 0 enters, and from 10
    // through 5 none does.
    for (const signed_case& c : {signed_case{2, 64, -300, 1000}, signed_case{3, 64, 0, 64 * 3 * 4 - 1},
                                 signed_case{1, 128, 7, 7}, signed_case{2, 32, 10, 5}}) {
        SCOPED_TRACE(testing::Message() << c.blocks << " x " << c.threads << ", " << c.first << " through " << c.last);
        const std::vector<int> compiled = compiled_path::inclusive_strides(c.blocks, c.threads, c.first, c.last);
        expect_same_bits(compiled, fiber_path::inclusive_strides(c.blocks, c.threads, c.first, c.last));
        const int grid = c.blocks * c.threads;
        for (int t = 0; t < grid; ++t) {
            int count = 0;
            int sum = 0;
            for (int i = c.first + t; i <= c.last; i += grid) {
                ++count;
                sum += i;
            }
            EXPECT_EQ(compiled[2 * t], count) << t;
            EXPECT_EQ(compiled[2 * t + 1], sum) << t;
        }
    }
}

// Index picks the overload of rounds. Callers have to name it, because a braced list gives the
// compiler nothing to deduce it from.
template <typename Index>
void expect_rounds(const std::vector<stride_rounds<Index>>& loops) {
    for (const stride_rounds<Index>& loop : loops) {
        SCOPED_TRACE(testing::Message() << loop.blocks << " x " << loop.threads << ", from " << loop.first << " by "
                                        << loop.step << " below " << loop.limit << ", floor " << loop.floor << ", leave "
                                        << loop.leave);
        const std::vector<unsigned int> compiled = compiled_path::rounds(loop);
        expect_same_bits(compiled, fiber_path::rounds(loop));
        // Three values for each thread: its count, the wrapping sum of its indices, and the index
        // at which it left early, or 0 if it did not.
        EXPECT_EQ(compiled, expected_rounds(loop));
    }
}

// The rounds that threads leave: all together after whole rounds; a last
// round that ends in the first, a middle or the last block, that one thread
// or all but one pass; none entering; fewer indices than threads; steps
// below a block's width (fewer pass each round) and above the grid's; an
// index that wraps within a round (its thread passes again); threads that
// leave early, so that the rounds after check each thread.
TEST(KernelPaths, GridStrideRoundsThatThreadsLeave) {
    // As a floor this switches the floor test off, since no int is below it.
    constexpr int lowest = std::numeric_limits<int>::min();
    constexpr int top = std::numeric_limits<int>::max();
    // i % 7 lies between -6 and 6, so it never equals 7 and no thread leaves early on the
    // remainder.
    constexpr int never = 7;
    // Cases that wrap need a floor of 0, so that a wrapped, negative index ends its thread. From
    // top - 150 by 128, thread 22 stops at top after one iteration, while thread 23 reaches
    // INT_MIN, counts it and leaves. In the last case the step of 7 keeps the remainder until the
    // sign changes: thread 5 goes from -72 to -2 with remainder -2, then reaches 5 and leaves
    // there after 12 iterations.
    expect_rounds<int>({{3, 64, 0, 192, 192 * 4, lowest, never},
                        {3, 64, 0, 192, 192 * 4 + 37, lowest, never},
                        {3, 64, 0, 192, 192 * 4 + 100, lowest, never},
                        {3, 64, 0, 192, 192 * 4 + 191, lowest, never},
                        {3, 64, 0, 192, 192 * 4 + 1, lowest, never},
                        {1, 1, 0, 1, 5, lowest, never},
                        {5, 96, -1000, 480, 3001, lowest, never},
                        {2, 64, 100, 128, 50, lowest, never},
                        {4, 64, 0, 256, 100, lowest, never},
                        {2, 64, 0, 5, 700, lowest, never},
                        {4, 32, 7, 1000, 9999, lowest, never},
                        {2, 64, top - 150, 128, top, 0, never},
                        {1, 96, top - 40, 96, top - 10, 0, never},
                        {3, 64, 0, 192, 192 * 6 + 50, lowest, 3},
                        {2, 64, -77, 7, 900, lowest, 5}});
    constexpr unsigned int utop = std::numeric_limits<unsigned int>::max();
    // Indices on both sides of 2^31 catch an exit test done on signed values, which would take the
    // upper ones for negative.
    constexpr unsigned int half = 1u << 31;
    // A floor of 0 never applies to unsigned indices, so the wrapping cases use 4096 instead. From
    // utop - 63 with a grid of 64, thread 63 starts on the limit and never enters; any other
    // thread t runs once, wraps to t and leaves there with a count of 2.
    expect_rounds<unsigned int>({{3, 64, 0, 192, 192 * 4 + 37, 0, never},
                                 {3, 64, 0, 192, 192 * 5, 0, never},
                                 {2, 64, utop - 150, 128, utop - 2, 4096, never},
                                 {1, 64, utop - 63, 64, utop, 4096, never},
                                 {4, 32, half - 50, 128, half + 1000, 0, never},
                                 {3, 64, 5, 100, 4099, 0, 4}});
    for (const auto& [blocks, threads, n] : {std::tuple{7, 96, 7 * 96 * 5}, std::tuple{7, 96, 7 * 96 * 5 + 333},
                                             std::tuple{37, 64, 100001}, std::tuple{2, 256, 100}}) {
        SCOPED_TRACE(testing::Message() << blocks << " x " << threads << ", n = " << n);
        const std::vector<float> compiled = compiled_path::strided_saxpy(blocks, threads, n);
        expect_same_bits(compiled, fiber_path::strided_saxpy(blocks, threads, n));
        // Inputs and results are multiples of a quarter and small, so nothing is rounded, and a
        // fused multiply-add gives the same bits as separate operations. Element 1 must be -1.25 +
        // 0.25 = -1.
        expect_same_bits(compiled, expected_strided_saxpy(n));
    }
}

TEST(KernelPaths, BarrierCountsAndVotesReachEveryThread) {
    const int threads = 100;
    const std::vector<int> compiled = compiled_path::barrier_votes(threads);
    expect_same_bits(compiled, fiber_path::barrier_votes(threads));
    for (int t = 0; t < threads; ++t) {
        // Each thread has four entries. The values do not depend on t, because a barrier that
        // counts or votes gives the same answer to all threads of its block.
        EXPECT_EQ(compiled[4 * t], 34);
        EXPECT_EQ(compiled[4 * t + 1], 1);
        EXPECT_EQ(compiled[4 * t + 2], 0);
        EXPECT_EQ(compiled[4 * t + 3], 1);
    }
}

TEST(KernelPaths, WarpOperationsAgreeBitForBit) {
    const std::vector<float> sums = compiled_path::warp_sums(3);
    expect_same_bits(sums, fiber_path::warp_sums(3));
    // Two paths that both left only zeros would agree bit for bit; this rules that out for the
    // first thread.
    EXPECT_NE(sums[0], 0.0f);
    // 48 threads make one whole warp of 32 and a partial one of 16.
    for (const int threads : {32, 48, 64}) {
        SCOPED_TRACE(threads);
        expect_same_bits(compiled_path::warp_votes(2, threads), fiber_path::warp_votes(2, threads));
    }
    for (const int threads : {32, 64, 256})
        for (const int rounds : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << rounds << " rounds");
            expect_same_bits(compiled_path::warp_rounds(2, threads, rounds), fiber_path::warp_rounds(2, threads, rounds));
        }
}

// Whole warps, a partial last warp, a block smaller than a warp; widths
// from the launch, one not a power of two (taken as 32).
TEST(KernelPaths, ShufflesOfEachKindAndWidthAgreeBitForBit) {
    // 100 threads are three whole warps and one of 4 lanes, and 7 threads never fill one, so
    // shuffles meet lanes that do not exist.
    for (const int threads : {32, 48, 100, 7})
        for (const int width : {1, 8, 32, 12}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, width " << width);
            expect_same_bits(compiled_path::shuffle_kinds(2, threads, width), fiber_path::shuffle_kinds(2, threads, width));
        }
}

TEST(KernelPaths, ShufflesAndVotesAfterLanesReturnedAgreeBitForBit) {
    // No lane returns, some of each warp, all but a few.
    for (const float limit : {100.0f, 15.0f, 2.0f})
        for (const int threads : {64, 100}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, limit " << limit);
            const std::vector<unsigned int> compiled = compiled_path::shuffles_after_exits(3, threads, limit);
            expect_same_bits(compiled, fiber_path::shuffles_after_exits(3, threads, limit));
        }
}

TEST(KernelPaths, ShufflesInLoopsAgreeBitForBit) {
    for (const int threads : {32, 96, 100})
        for (const int levels : {0, 4, 32}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << levels << " levels");
            const warp_loop_result compiled = compiled_path::warp_loops(2, threads, levels);
            const warp_loop_result fiber = fiber_path::warp_loops(2, threads, levels);
            expect_same_bits(compiled.values, fiber.values);
            expect_same_bits(compiled.votes, fiber.votes);
        }
    for (const int threads : {64, 100, 512})
        for (const int n : {50, 10000}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, n = " << n);
            expect_same_bits(compiled_path::block_shuffle_sums(5, threads, n), fiber_path::block_shuffle_sums(5, threads, n));
        }
}

TEST(KernelPaths, AKernelTheCompilerRefusesStillRuns) {
    const std::vector<unsigned int> compiled = compiled_path::active_masks(40);
    expect_same_bits(compiled, fiber_path::active_masks(40));
    // The first 32 of the 40 threads fill a warp, so the first mask has all 32 bits set; the
    // remaining 8 form a partial warp.
    EXPECT_EQ(compiled[0], 0xffffffffu);
}

#ifdef QIRCU_TEST_KERNEL_COMPILER
// Only where the compiler sees the loop: without it the spinning thread keeps
// its CPU thread and the one it waits for never runs.
TEST(KernelPaths, AThreadThatPollsVolatileMemoryLetsTheOthersRun) {
    // Only the compiled copy is called. Two threads are the fewest that allow a handoff: one polls
    // while the other has still to run.
    for (const int threads : {2, 33, 256}) EXPECT_EQ(compiled_path::volatile_handoff(threads), 1) << threads;
}
#endif

}  // namespace
