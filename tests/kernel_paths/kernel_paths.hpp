// Kernels run by one of the host backend's two paths: kernel_paths.cu is
// compiled twice, once by the kernel compiler (where the build loads it) and
// once for the fiber path, each copy in a namespace of its own.
#ifndef QIRCU_TEST_KERNEL_PATHS_HPP
#define QIRCU_TEST_KERNEL_PATHS_HPP

#include <vector>

/// The histograms' input bytes: hashed over all 256 values, or over the
/// first `spread` of them (1: every byte the same).
inline unsigned char histogram_byte(int i, int spread) {
    const unsigned int hashed = (static_cast<unsigned int>(i) * 2654435761u) >> 24;
    return static_cast<unsigned char>(spread == 256 ? hashed : hashed % static_cast<unsigned int>(spread));
}

/// What a loop that ends on a barrier's vote leaves: each thread's value, and
/// each block's count of rounds.
struct vote_loop_result {
    std::vector<float> values;
    std::vector<int> rounds;
};

/// What warp_loops leaves: each thread's value, and its two votes.
struct warp_loop_result {
    std::vector<float> values;
    std::vector<unsigned int> votes;
};

/// A grid-stride loop of the rounds kernels: `blocks` of `threads`, each
/// thread's indices from `first` plus its index in the grid, `step` apart
/// (wrapping as unsigned additions do), while below `limit`; a thread leaves
/// after an iteration at an index below `floor` or `leave` modulo 7.
template <typename Index>
struct stride_rounds {
    int blocks, threads;
    Index first;
    unsigned int step;
    Index limit, floor;
    int leave;
};

/// What the rounds kernels leave, thread by thread on the host.
template <typename Index>
std::vector<unsigned int> expected_rounds(const stride_rounds<Index>& loop) {
    const unsigned int grid = static_cast<unsigned int>(loop.blocks * loop.threads);
    std::vector<unsigned int> out(3 * grid);
    for (unsigned int t = 0; t < grid; ++t) {
        unsigned int count = 0;
        unsigned int sum = 0;
        for (Index i = static_cast<Index>(static_cast<unsigned int>(loop.first) + t); i < loop.limit;
             i = static_cast<Index>(static_cast<unsigned int>(i) + loop.step)) {
            ++count;
            sum += static_cast<unsigned int>(i);
            if (i < loop.floor || static_cast<int>(i % 7) == loop.leave) {
                out[3 * t + 2] = static_cast<unsigned int>(i);
                break;
            }
        }
        out[3 * t] = count;
        out[3 * t + 1] = sum;
    }
    return out;
}

/// What strided_saxpy leaves.
inline std::vector<float> expected_strided_saxpy(int n) {
    std::vector<float> y(n);
    for (int i = 0; i < n; ++i) y[i] = -1.25f * static_cast<float>(i % 97) + 0.25f * static_cast<float>(i % 13);
    return y;
}

#define QIRCU_KERNEL_PATH_DECLARATIONS                                                     \
    /* What each kernel leaves in device memory, for fixed inputs. */                      \
    std::vector<float> saxpy_guarded(int n);                                               \
    std::vector<float> saxpy_grid_stride(int n);                                           \
    std::vector<int> guards_near_wrap(int offset, int n);                                  \
    std::vector<float> stride_sums(int blocks, int threads, int n);                        \
    std::vector<float> uneven_strides(int blocks, int threads, int n);                     \
    std::vector<float> strides_until(int blocks, int threads, int n);                      \
    std::vector<float> strides_after_shuffle(int blocks, int threads, int n);              \
    std::vector<float> stride_tree_sums(int blocks, int threads, int n);                   \
    std::vector<float> tree_sums(int blocks, int threads);                                 \
    std::vector<float> transposed(int width, int height);                                  \
    std::vector<int> block_scans(int blocks, int threads);                                 \
    std::vector<float> unsigned_scans(int blocks, int threads);                            \
    std::vector<unsigned int> histogram(int blocks, int threads, int rows, int n, int spread); \
    std::vector<unsigned int> shared_tickets(int blocks, int threads, int n, int spread);  \
    std::vector<unsigned int> wrapping_strides(int blocks, int threads, unsigned int base, \
                                               unsigned int limit);                        \
    std::vector<int> inclusive_strides(int blocks, int threads, int first, int last);      \
    /* Per thread: its iterations, the wrapping sum of its indices, where it left early. */ \
    std::vector<unsigned int> rounds(const stride_rounds<int>& loop);                      \
    std::vector<unsigned int> rounds(const stride_rounds<unsigned int>& loop);             \
    /* y = -2.5 x + y over [0, n), x = (i % 97) / 2, y = (i % 13) / 4: exact. */            \
    std::vector<float> strided_saxpy(int blocks, int threads, int n);                      \
    std::vector<int> barrier_votes(int threads);                                           \
    std::vector<double> private_arrays_across_barriers(int blocks, int threads);           \
    std::vector<float> warp_sums(int blocks);                                              \
    std::vector<unsigned int> warp_votes(int blocks, int threads);                         \
    std::vector<unsigned int> active_masks(int threads);                                   \
    int volatile_handoff(int threads);                                                     \
    std::vector<float> dynamic_shared_reversal(int blocks, int threads);                   \
    std::vector<float> uniform_rounds(int blocks, int threads, int rounds);                \
    std::vector<float> stride_then_barrier(int n, int reps);                               \
    vote_loop_result vote_loop(int blocks, int threads);                                   \
    std::vector<float> uniform_exit(int blocks, int threads, int live_blocks);             \
    std::vector<float> divergent_exit(int blocks, int threads, int live);                  \
    std::vector<float> warp_rounds(int blocks, int threads, int rounds);                   \
    /* warp_paths.cu */                                                                    \
    std::vector<unsigned int> shuffle_kinds(int blocks, int threads, int width);           \
    std::vector<unsigned int> shuffles_after_exits(int blocks, int threads, float limit);  \
    warp_loop_result warp_loops(int blocks, int threads, int levels);                      \
    std::vector<float> block_shuffle_sums(int blocks, int threads, int n);                 \
    std::vector<unsigned int> grid_coordinates(int grid_x, int grid_y, int grid_z, int block_x, int block_y, \
                                               int block_z);                               \
    std::vector<float> block_dependent(int blocks, int threads);                           \
    std::vector<float> strides_2d(int grid_x, int grid_y, int threads, int n);             \
    std::vector<float> shared_scratch(int blocks, int threads);                            \
    std::vector<int> guards_wrap_in_grid(int offset, int n, int blocks);

namespace compiled_path {
QIRCU_KERNEL_PATH_DECLARATIONS
}
namespace fiber_path {
QIRCU_KERNEL_PATH_DECLARATIONS
}

#endif
