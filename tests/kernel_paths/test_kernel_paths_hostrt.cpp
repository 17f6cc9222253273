// Runs of consecutive blocks as the runtime hands them out to one, two and
// three CPU threads: runs that end inside a grid, after a block that the
// compiled path leaves to the fiber path, and grids of one block. Both paths
// must agree bit for bit whatever the runs.
#include "kernel_paths.hpp"
#include "qircu_hostrt_control.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

namespace {

class RunsOfBlocks : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { qircu_hostrt::set_worker_threads(GetParam()); }
    void TearDown() override { qircu_hostrt::reset(); qircu_hostrt::set_worker_threads(0); }
};

template <typename T>
void expect_same_bits(const std::vector<T>& compiled, const std::vector<T>& fiber) {
    ASSERT_EQ(compiled.size(), fiber.size());
    EXPECT_EQ(std::memcmp(compiled.data(), fiber.data(), sizeof(T) * compiled.size()), 0);
}

TEST_P(RunsOfBlocks, AGuardThatWrapsInOneBlockLeavesThatBlockAloneToTheFiberPath) {
    // Of 64 threads a block, the fourth block's indices wrap past INT_MAX.
    const int near_top = std::numeric_limits<int>::max() - 200;
    for (const auto& [offset, n, blocks] : {std::tuple{near_top, near_top + 100, 8}, std::tuple{near_top, near_top + 100, 4},
                                            std::tuple{near_top, near_top + 100, 41}, std::tuple{0, 300, 1}}) {
        SCOPED_TRACE(testing::Message() << offset << ", " << n << ", " << blocks << " blocks");
        const std::vector<int> passed = compiled_path::guards_wrap_in_grid(offset, n, blocks);
        expect_same_bits(passed, fiber_path::guards_wrap_in_grid(offset, n, blocks));
        for (int k = 0; k < blocks * 64; ++k) {
            const int i = static_cast<int>(static_cast<unsigned int>(offset) + static_cast<unsigned int>(k));
            ASSERT_EQ(passed[k], i < n ? 1 + k / 64 : 0) << k;
        }
    }
}

TEST_P(RunsOfBlocks, BlocksOfGridsOfEveryShapeKeepTheirOwnResults) {
    for (const int blocks : {1, 3, 37, 1001}) {
        SCOPED_TRACE(testing::Message() << blocks << " blocks");
        expect_same_bits(compiled_path::block_dependent(blocks, 64), fiber_path::block_dependent(blocks, 64));
        expect_same_bits(compiled_path::grid_coordinates(blocks, 1, 1, 32, 1, 1),
                         fiber_path::grid_coordinates(blocks, 1, 1, 32, 1, 1));
        expect_same_bits(compiled_path::stride_sums(blocks, 64, 100003), fiber_path::stride_sums(blocks, 64, 100003));
        expect_same_bits(compiled_path::uneven_strides(blocks, 32, 50001), fiber_path::uneven_strides(blocks, 32, 50001));
    }
    expect_same_bits(compiled_path::grid_coordinates(7, 5, 3, 4, 2, 2), fiber_path::grid_coordinates(7, 5, 3, 4, 2, 2));
    expect_same_bits(compiled_path::strides_2d(13, 11, 32, 70001), fiber_path::strides_2d(13, 11, 32, 70001));
}

TEST_P(RunsOfBlocks, GridStrideRoundsThatEndWithinARun) {
    // A grid-stride loop whose last round ends in a block somewhere within a
    // run: at its first thread, within it, at its last, at the grid's end.
    constexpr int lowest = std::numeric_limits<int>::min();
    constexpr int grid = 101 * 32;
    for (const int tail : {0, 1, 32 * 40, 32 * 40 + 17, 32 * 41 - 1, grid - 1}) {
        SCOPED_TRACE(testing::Message() << "a last round of " << tail);
        const stride_rounds<int> loop{101, 32, 0, grid, 3 * grid + tail, lowest, 7};
        const std::vector<unsigned int> compiled = compiled_path::rounds(loop);
        expect_same_bits(compiled, fiber_path::rounds(loop));
        EXPECT_EQ(compiled, expected_rounds(loop));
        const std::vector<float> saxpy = compiled_path::strided_saxpy(101, 32, 3 * grid + tail);
        expect_same_bits(saxpy, expected_strided_saxpy(3 * grid + tail));
    }
    const stride_rounds<unsigned int> wrapping{37, 64, 0u - 37 * 64 * 2 - 1000, 37 * 64, 0u - 500, 4096, 7};
    expect_same_bits(compiled_path::rounds(wrapping), expected_rounds(wrapping));
}

INSTANTIATE_TEST_SUITE_P(CpuThreads, RunsOfBlocks, ::testing::Values(1, 2, 3));

}  // namespace
