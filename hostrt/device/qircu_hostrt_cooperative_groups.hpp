/// @file
/// Cooperative groups in the CPU stand-in (namespace cooperative_groups):
/// the block, tiles of its warps, coalesced and partitioned groups, their
/// collectives (reduce, scans, asynchronous copies) and the grid of a
/// cooperative launch, with CUDA's names and meaning. What <cooperative_groups.h>
/// and its parts name in the host backend.
///
/// Groups within a warp are sets of its lanes; their operations are the warp
/// operations on those lanes, ranks counted among them in lane order. A
/// coalesced group holds the lanes that reached the same call site together.
#ifndef QIRCU_HOSTRT_COOPERATIVE_GROUPS_HPP
#define QIRCU_HOSTRT_COOPERATIVE_GROUPS_HPP

#include "qircu_hostrt_device.hpp"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace qircu_hostrt {

/// Waits until every thread of the grid has arrived (grid_group::sync): the
/// block's threads, then the blocks' CPU threads, then the block's threads
/// again. Outside a cooperative launch it fails the launch, as the device traps.
void grid_sync();
/// True while the calling device thread belongs to a cooperative launch.
bool in_cooperative_grid();

/// The calling device thread's rank in its block, x fastest.
inline unsigned int block_thread_rank() {
    return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
}
/// The calling device thread's lane in its warp.
inline unsigned int lane_id() { return block_thread_rank() % 32u; }
/// The lanes of the tile of `size` lanes (a power of two up to 32) that holds `lane`.
inline unsigned int tile_lanes(unsigned int size, unsigned int lane) {
    return size >= 32 ? 0xffffffffu : ((1u << size) - 1u) << (lane & ~(size - 1u));
}
/// The rank of `lane` among the lanes of `lanes`.
inline unsigned int rank_among(unsigned int lanes, unsigned int lane) {
    return static_cast<unsigned int>(__builtin_popcount(lanes & ((1u << lane) - 1u)));
}
/// The lane of rank `rank` among the lanes of `lanes` (32 when there is none).
inline unsigned int lane_of_rank(unsigned int lanes, unsigned int rank) {
    for (unsigned int lane = 0; lane < 32; ++lane)
        if ((lanes >> lane & 1u) && rank-- == 0) return lane;
    return 32;
}
/// The bits of `bits` that belong to `lanes`, moved to their ranks among them.
inline unsigned int pack_lanes(unsigned int bits, unsigned int lanes) {
    unsigned int packed = 0, rank = 0;
    for (unsigned int lane = 0; lane < 32; ++lane) {
        if (!(lanes >> lane & 1u)) continue;
        if (bits >> lane & 1u) packed |= 1u << rank;
        ++rank;
    }
    return packed;
}
struct group_access;
struct multi_warp_scratch;

}  // namespace qircu_hostrt

/// CUDA's cooperative groups.
namespace cooperative_groups {

/// Any group of threads of a block, its kind known at run time: the whole
/// block, or lanes of one warp.
class thread_group {
public:
    /// Waits until every thread of the group has arrived.
    void sync() const {
        if (block_)
            __syncthreads();
        else
            __syncwarp(lanes_);
    }
    /// The threads in the group.
    unsigned long long num_threads() const {
        return block_ ? static_cast<unsigned long long>(blockDim.x) * blockDim.y * blockDim.z
                      : static_cast<unsigned long long>(__builtin_popcount(lanes_));
    }
    /// The threads in the group (the older name).
    unsigned long long size() const { return num_threads(); }
    /// The calling thread's rank in the group, in [0, size()).
    unsigned long long thread_rank() const {
        return block_ ? qircu_hostrt::block_thread_rank()
                      : qircu_hostrt::rank_among(lanes_, qircu_hostrt::lane_id());
    }

protected:
    /// The whole block (`block`), or the lanes of `lanes` in the calling warp.
    thread_group(bool block, unsigned int lanes) : block_(block), lanes_(lanes) {}
    bool block_;           ///< the whole block
    unsigned int lanes_;   ///< the group's lanes, when not the whole block
    friend struct qircu_hostrt::group_access;
};

/// The calling thread's block.
class thread_block : public thread_group {
public:
    /// Waits until every thread of the block has arrived (__syncthreads).
    static void sync() { __syncthreads(); }
    /// The calling thread's rank in the block, x fastest.
    static unsigned int thread_rank() { return qircu_hostrt::block_thread_rank(); }
    /// The threads in the block.
    static unsigned int num_threads() { return blockDim.x * blockDim.y * blockDim.z; }
    /// The threads in the block (the older name).
    static unsigned int size() { return num_threads(); }
    /// The block's index in the grid (blockIdx).
    static dim3 group_index() { return dim3(blockIdx); }
    /// The calling thread's index in the block (threadIdx).
    static dim3 thread_index() { return dim3(threadIdx); }
    /// The block's extents in threads (blockDim).
    static dim3 dim_threads() { return blockDim; }
    /// The block's extents in threads (the older name).
    static dim3 group_dim() { return blockDim; }

private:
    explicit thread_block(qircu_hostrt::multi_warp_scratch* scratch = nullptr)
        : thread_group(true, 0), scratch_(scratch) {}
    qircu_hostrt::multi_warp_scratch* scratch_;  ///< what its tiles above 32 threads share, if given
    friend thread_block this_thread_block();
    friend struct qircu_hostrt::group_access;
};

/// The calling thread's block.
inline thread_block this_thread_block() { return thread_block(); }

/// Operations of groups of lanes within one warp (tiles, coalesced groups):
/// shuffles by rank, votes and matches over the group's lanes.
class lane_group : public thread_group {
public:
    /// Waits until every lane of the group has arrived (__syncwarp).
    void sync() const { __syncwarp(lanes_); }
    /// The lanes in the group.
    unsigned int num_threads() const { return static_cast<unsigned int>(__builtin_popcount(lanes_)); }
    /// The lanes in the group (the older name).
    unsigned int size() const { return num_threads(); }
    /// The calling lane's rank in the group.
    unsigned int thread_rank() const { return qircu_hostrt::rank_among(lanes_, qircu_hostrt::lane_id()); }
    /// The index of this group among those its parent was partitioned into.
    unsigned int meta_group_rank() const { return meta_rank_; }
    /// The number of groups its parent was partitioned into.
    unsigned int meta_group_size() const { return meta_size_; }

    /// The value of `var` at the lane of rank `src_rank` (modulo the group's size).
    template <typename T>
    T shfl(T var, int src_rank) const {
        const unsigned int n = num_threads();
        const unsigned int lane = qircu_hostrt::lane_of_rank(lanes_, static_cast<unsigned int>(src_rank) % n);
        return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle, lanes_, var, static_cast<int>(lane), warpSize);
    }
    /// The value of `var` at the rank `delta` lower; a lane without one keeps its own.
    template <typename T>
    T shfl_up(T var, unsigned int delta) const {
        const unsigned int rank = thread_rank();
        const unsigned int source = rank >= delta ? rank - delta : rank;
        return shuffle_from_rank(var, source);
    }
    /// The value of `var` at the rank `delta` higher; a lane without one keeps its own.
    template <typename T>
    T shfl_down(T var, unsigned int delta) const {
        const unsigned int rank = thread_rank();
        const unsigned int source = rank + delta < num_threads() ? rank + delta : rank;
        return shuffle_from_rank(var, source);
    }
    /// Whether any lane's predicate is non-zero.
    int any(int predicate) const { return __ballot_sync(lanes_, predicate) != 0; }
    /// Whether every lane's predicate is non-zero.
    int all(int predicate) const { return __ballot_sync(lanes_, predicate) == lanes_active(); }
    /// The ranks of the lanes whose predicate is non-zero.
    unsigned int ballot(int predicate) const {
        return qircu_hostrt::pack_lanes(__ballot_sync(lanes_, predicate), lanes_);
    }
    /// The ranks of the lanes whose `value` has the calling lane's bits.
    template <typename T>
    unsigned int match_any(T value) const {
        return qircu_hostrt::pack_lanes(__match_any_sync(lanes_, value), lanes_);
    }
    /// All the group's ranks when every lane has the same bits of `value`
    /// (and `pred` 1), 0 otherwise (and `pred` 0).
    template <typename T>
    unsigned int match_all(T value, int& pred) const {
        return qircu_hostrt::pack_lanes(__match_all_sync(lanes_, value, &pred), lanes_);
    }

protected:
    /// The lanes of `lanes`, group `meta_rank` of the `meta_size` its parent made.
    lane_group(unsigned int lanes, unsigned int meta_rank, unsigned int meta_size)
        : thread_group(false, lanes), meta_rank_(meta_rank), meta_size_(meta_size) {}

private:
    template <typename T>
    T shuffle_from_rank(T var, unsigned int source) const {
        const unsigned int lane = qircu_hostrt::lane_of_rank(lanes_, source);
        return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle, lanes_, var, static_cast<int>(lane), warpSize);
    }
    unsigned int lanes_active() const { return lanes_ & qircu_hostrt::active_lanes(); }
    unsigned int meta_rank_;
    unsigned int meta_size_;
};

/// The lanes that reached one call site together, or a partition of them.
class coalesced_group : public lane_group {
private:
    explicit coalesced_group(unsigned int lanes, unsigned int meta_rank = 0, unsigned int meta_size = 1)
        : lane_group(lanes, meta_rank, meta_size) {}
    friend struct qircu_hostrt::group_access;
};

/// A tile of `Size` consecutive threads of a block (a power of two up to 32
/// lanes of a warp, or 64 to 512 threads of whole warps), partitioned from
/// `Parent` (void: from any parent).
template <unsigned int Size, typename Parent = void>
class thread_block_tile;

/// What every tile of `Size` consecutive threads can do, whatever its parent;
/// tiles of several warps are in qircu_hostrt_multi_warp_tile.hpp.
template <unsigned int Size, bool MultiWarp = (Size > 32)>
class thread_block_tile_base;

/// A tile of `Size` consecutive lanes of one warp.
template <unsigned int Size>
class thread_block_tile_base<Size, false> : public lane_group {
    static_assert(Size >= 1 && Size <= 32 && (Size & (Size - 1)) == 0, "a tile is a power of two up to 32 lanes");

public:
    /// The lanes in the tile.
    static constexpr unsigned int num_threads() { return Size; }
    /// The lanes in the tile (the older name).
    static constexpr unsigned int size() { return Size; }
    /// The calling lane's rank in the tile.
    unsigned int thread_rank() const { return qircu_hostrt::lane_id() & (Size - 1); }
    /// The value of `var` at rank `src_rank` (modulo Size).
    template <typename T>
    T shfl(T var, int src_rank) const {
        return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle, lanes_, var, src_rank, Size);
    }
    /// The value of `var` at the rank `delta` lower; a lane without one keeps its own.
    template <typename T>
    T shfl_up(T var, unsigned int delta) const {
        return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle_up, lanes_, var, static_cast<int>(delta), Size);
    }
    /// The value of `var` at the rank `delta` higher; a lane without one keeps its own.
    template <typename T>
    T shfl_down(T var, unsigned int delta) const {
        return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle_down, lanes_, var, static_cast<int>(delta), Size);
    }
    /// The value of `var` at the rank `lane_mask` xor the calling lane's.
    template <typename T>
    T shfl_xor(T var, unsigned int lane_mask) const {
        return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle_xor, lanes_, var, static_cast<int>(lane_mask),
                                     Size);
    }

protected:
    /// The calling lane's tile, number `meta_rank` of the `meta_size` its parent made.
    thread_block_tile_base(unsigned int meta_rank, unsigned int meta_size)
        : lane_group(qircu_hostrt::tile_lanes(Size, qircu_hostrt::lane_id()), meta_rank, meta_size) {}
};

/// A tile of `Size` lanes, whatever its parent: every tile converts to it.
template <unsigned int Size>
class thread_block_tile<Size, void> : public thread_block_tile_base<Size> {
public:
    /// The same tile, its parent forgotten.
    template <typename Parent>
    thread_block_tile(const thread_block_tile<Size, Parent>& tile) : thread_block_tile_base<Size>(tile) {}
};

/// A tile of `Size` lanes partitioned from a group of type `Parent`.
template <unsigned int Size, typename Parent>
class thread_block_tile : public thread_block_tile_base<Size> {
private:
    thread_block_tile(unsigned int meta_rank, unsigned int meta_size)
        : thread_block_tile_base<Size>(meta_rank, meta_size) {}
    thread_block_tile(unsigned int meta_rank, unsigned int meta_size, qircu_hostrt::multi_warp_scratch* scratch)
        : thread_block_tile_base<Size>(meta_rank, meta_size, scratch) {}
    friend struct qircu_hostrt::group_access;
};

/// The lanes of the calling warp that call this at the same site together.
inline coalesced_group coalesced_threads(const char* site_file = __builtin_FILE(), int site_line = __builtin_LINE());

/// The grid of a cooperative launch.
class grid_group {
public:
    /// Whether the grid may synchronise: launched with cudaLaunchCooperativeKernel.
    static bool is_valid() { return qircu_hostrt::in_cooperative_grid(); }
    /// Waits until every thread of the grid has arrived.
    static void sync() { qircu_hostrt::grid_sync(); }
    /// The calling block's rank in the grid, x fastest.
    static unsigned int block_rank() { return blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z); }
    /// The blocks in the grid.
    static unsigned int num_blocks() { return gridDim.x * gridDim.y * gridDim.z; }
    /// The calling thread's rank in the grid.
    static unsigned long long thread_rank() {
        return static_cast<unsigned long long>(block_rank()) * thread_block::num_threads() +
               thread_block::thread_rank();
    }
    /// The threads in the grid.
    static unsigned long long num_threads() {
        return static_cast<unsigned long long>(num_blocks()) * thread_block::num_threads();
    }
    /// The threads in the grid (the older name).
    static unsigned long long size() { return num_threads(); }
    /// The grid's extents in blocks (gridDim).
    static dim3 dim_blocks() { return gridDim; }
    /// The calling block's index (blockIdx).
    static dim3 block_index() { return dim3(blockIdx); }

private:
    grid_group() = default;
    friend grid_group this_grid();
};

/// The calling thread's grid.
inline grid_group this_grid() { return grid_group(); }

}  // namespace cooperative_groups

namespace qircu_hostrt {

/// Makes the groups that partitions return.
struct group_access {
    /// The lanes of a group within a warp.
    static unsigned int lanes_of(const cooperative_groups::thread_group& g) { return g.lanes_; }
    /// Whether the group is a whole block.
    static bool is_block(const cooperative_groups::thread_group& g) { return g.block_; }
    /// What the block's tiles above 32 threads share, if the program gave it.
    static multi_warp_scratch* scratch_of(const cooperative_groups::thread_block& b) { return b.scratch_; }
    /// The block, its tiles above 32 threads sharing `scratch`.
    static cooperative_groups::thread_block block(multi_warp_scratch* scratch) {
        return cooperative_groups::thread_block(scratch);
    }
    /// A coalesced group of `lanes`.
    static cooperative_groups::coalesced_group coalesced(unsigned int lanes) {
        return cooperative_groups::coalesced_group(lanes);
    }
    /// The calling lane's tile of a parent of type Parent.
    template <unsigned int Size, typename Parent>
    static cooperative_groups::thread_block_tile<Size, Parent> tile(unsigned int meta_rank, unsigned int meta_size) {
        return cooperative_groups::thread_block_tile<Size, Parent>(meta_rank, meta_size);
    }
    /// The calling thread's tile of several warps, sharing `scratch`.
    template <unsigned int Size, typename Parent>
    static cooperative_groups::thread_block_tile<Size, Parent> tile(unsigned int meta_rank, unsigned int meta_size,
                                                                    multi_warp_scratch* scratch) {
        return cooperative_groups::thread_block_tile<Size, Parent>(meta_rank, meta_size, scratch);
    }
    /// A tile cut at run time: the thread_group of the given lanes.
    struct dynamic_tile : cooperative_groups::thread_group {
        /// Lanes `lanes`, a tile of the calling warp.
        explicit dynamic_tile(unsigned int lanes) : cooperative_groups::thread_group(false, lanes) {}
    };
};

}  // namespace qircu_hostrt

namespace cooperative_groups {

inline coalesced_group coalesced_threads(const char* site_file, int site_line) {
    return qircu_hostrt::group_access::coalesced(qircu_hostrt::converged_lanes(site_file, site_line));
}

/// The calling thread's tile of `tile_size` threads (a power of two up to 32)
/// of `parent`, ranks as in the parent.
inline thread_group tiled_partition(const thread_group& parent, unsigned int tile_size) {
    const unsigned int lane = qircu_hostrt::lane_id();
    unsigned int lanes = qircu_hostrt::tile_lanes(tile_size, lane);
    if (!qircu_hostrt::group_access::is_block(parent)) {
        // Tiles of a group of lanes cut its ranks into runs of tile_size.
        const unsigned int parent_lanes = qircu_hostrt::group_access::lanes_of(parent);
        const unsigned int first = qircu_hostrt::rank_among(parent_lanes, lane) / tile_size * tile_size;
        lanes = 0;
        for (unsigned int rank = first; rank < first + tile_size; ++rank) {
            const unsigned int l = qircu_hostrt::lane_of_rank(parent_lanes, rank);
            if (l < 32) lanes |= 1u << l;
        }
    }
    return qircu_hostrt::group_access::dynamic_tile(lanes);
}

/// The calling thread's tile of Size threads of its block (up to 32; larger
/// ones in qircu_hostrt_multi_warp_tile.hpp).
template <unsigned int Size>
std::enable_if_t<(Size <= 32), thread_block_tile<Size, thread_block>> tiled_partition(const thread_block& parent) {
    return qircu_hostrt::group_access::tile<Size, thread_block>(parent.thread_rank() / Size,
                                                                (parent.num_threads() + Size - 1) / Size);
}

/// The calling lane's tile of Size lanes (up to 32) of a tile of ParentSize threads.
template <unsigned int Size, unsigned int ParentSize, typename Grandparent>
std::enable_if_t<(Size <= 32), thread_block_tile<Size, thread_block_tile<ParentSize, Grandparent>>> tiled_partition(
    const thread_block_tile<ParentSize, Grandparent>& parent) {
    static_assert(Size <= ParentSize, "a tile is cut from a larger one");
    return qircu_hostrt::group_access::tile<Size, thread_block_tile<ParentSize, Grandparent>>(
        parent.thread_rank() / Size, ParentSize / Size);
}

///@{
/// The lanes of `group` that pass the same `label`, as a coalesced group.
inline coalesced_group labeled_partition(const coalesced_group& group, int label) {
    const unsigned int lanes = qircu_hostrt::group_access::lanes_of(group);
    return qircu_hostrt::group_access::coalesced(__match_any_sync(lanes, label) & lanes);
}
template <unsigned int Size, typename Parent>
coalesced_group labeled_partition(const thread_block_tile<Size, Parent>& group, int label) {
    const unsigned int lanes = qircu_hostrt::group_access::lanes_of(group);
    return qircu_hostrt::group_access::coalesced(__match_any_sync(lanes, label) & lanes);
}
///@}

///@{
/// The lanes of `group` whose predicate agrees with the calling lane's.
inline coalesced_group binary_partition(const coalesced_group& group, bool predicate) {
    const unsigned int lanes = qircu_hostrt::group_access::lanes_of(group);
    const unsigned int yes = __ballot_sync(lanes, predicate);
    return qircu_hostrt::group_access::coalesced(predicate ? yes : lanes & ~yes);
}
template <unsigned int Size, typename Parent>
coalesced_group binary_partition(const thread_block_tile<Size, Parent>& group, bool predicate) {
    const unsigned int lanes = qircu_hostrt::group_access::lanes_of(group);
    const unsigned int yes = __ballot_sync(lanes, predicate);
    return qircu_hostrt::group_access::coalesced(predicate ? yes : lanes & ~yes);
}
///@}

/// Waits until every thread of `group` has arrived.
template <typename Group>
void sync(const Group& group) {
    group.sync();
}

/// The sum, as an operator of reduce and the scans.
template <typename T>
struct plus {
    constexpr T operator()(const T& a, const T& b) const { return a + b; }  ///< a + b
};
/// The lesser, as an operator of reduce and the scans.
template <typename T>
struct less {
    constexpr T operator()(const T& a, const T& b) const { return b < a ? b : a; }  ///< the lesser
};
/// The greater, as an operator of reduce and the scans.
template <typename T>
struct greater {
    constexpr T operator()(const T& a, const T& b) const { return a < b ? b : a; }  ///< the greater
};
/// The bitwise and, as an operator of reduce and the scans.
template <typename T>
struct bit_and {
    constexpr T operator()(const T& a, const T& b) const { return a & b; }  ///< a & b
};
/// The bitwise or, as an operator of reduce and the scans.
template <typename T>
struct bit_or {
    constexpr T operator()(const T& a, const T& b) const { return a | b; }  ///< a | b
};
/// The bitwise exclusive or, as an operator of reduce and the scans.
template <typename T>
struct bit_xor {
    constexpr T operator()(const T& a, const T& b) const { return a ^ b; }  ///< a ^ b
};

/// `op` over the values of every thread of a tile or coalesced group, in rank
/// order, for every thread.
template <typename Group, typename T, typename Op>
std::decay_t<T> reduce(const Group& group, T&& value, Op&& op) {
    std::decay_t<T> v = value;
    const unsigned int n = group.num_threads();
    const unsigned int rank = group.thread_rank();
    for (unsigned int offset = 1; offset < n; offset <<= 1) {
        const std::decay_t<T> higher = group.shfl_down(v, offset);
        if (rank + offset < n) v = op(v, higher);
    }
    return group.shfl(v, 0);
}

///@{
/// `op` over the values of the ranks up to and including the calling one.
template <typename Group, typename T, typename Op>
std::decay_t<T> inclusive_scan(const Group& group, T&& value, Op&& op) {
    std::decay_t<T> v = value;
    const unsigned int n = group.num_threads();
    const unsigned int rank = group.thread_rank();
    for (unsigned int offset = 1; offset < n; offset <<= 1) {
        const std::decay_t<T> lower = group.shfl_up(v, offset);
        if (rank >= offset) v = op(lower, v);
    }
    return v;
}
template <typename Group, typename T>
std::decay_t<T> inclusive_scan(const Group& group, T&& value) {
    return inclusive_scan(group, std::forward<T>(value), plus<std::decay_t<T>>());
}
///@}

///@{
/// `op` over the values of the ranks below the calling one; rank 0 receives
/// a value-initialised T (0 for the sum).
template <typename Group, typename T, typename Op>
std::decay_t<T> exclusive_scan(const Group& group, T&& value, Op&& op) {
    const std::decay_t<T> inclusive = inclusive_scan(group, std::forward<T>(value), std::forward<Op>(op));
    const std::decay_t<T> below = group.shfl_up(inclusive, 1);
    return group.thread_rank() == 0 ? std::decay_t<T>() : below;
}
template <typename Group, typename T>
std::decay_t<T> exclusive_scan(const Group& group, T&& value) {
    return exclusive_scan(group, std::forward<T>(value), plus<std::decay_t<T>>());
}
///@}

///@{
/// Copies `bytes` from src to dst, shared among the group's threads; the copy
/// is complete for the whole group after wait(group).
template <typename Group>
void memcpy_async(const Group& group, void* dst, const void* src, std::size_t bytes) {
    const std::size_t n = group.num_threads();
    const std::size_t rank = group.thread_rank();
    const std::size_t first = bytes * rank / n, last = bytes * (rank + 1) / n;
    std::memcpy(static_cast<char*>(dst) + first, static_cast<const char*>(src) + first, last - first);
}
template <typename Group, typename T>
void memcpy_async(const Group& group, T* dst, std::size_t dst_count, const T* src, std::size_t src_count) {
    memcpy_async(group, static_cast<void*>(dst), static_cast<const void*>(src),
                 (dst_count < src_count ? dst_count : src_count) * sizeof(T));
}
///@}

/// Waits until the group's asynchronous copies are complete.
template <typename Group>
void wait(const Group& group) {
    group.sync();
}

/// Waits until all but the last `Pending` copies are complete: copies complete
/// when issued here, so as wait().
template <unsigned int Pending, typename Group>
void wait_prior(const Group& group) {
    group.sync();
}

}  // namespace cooperative_groups

/// CUDA's namespace of C++ utilities.
namespace cuda {

/// A size in bytes that is a multiple of Alignment, with both pointers so
/// aligned.
template <std::size_t Alignment>
struct aligned_size_t {
    std::size_t value;  ///< the size in bytes
    /// Wraps `size`.
    constexpr explicit aligned_size_t(std::size_t size) : value(size) {}
    /// The size in bytes.
    constexpr operator std::size_t() const { return value; }
};

}  // namespace cuda

#include "qircu_hostrt_multi_warp_tile.hpp"

#endif
