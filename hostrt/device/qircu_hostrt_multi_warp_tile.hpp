/// @file
/// Tiles of several warps in the CPU stand-in: thread_block_tile<64> to
/// thread_block_tile<512> and cg::block_tile_memory, with CUDA's names and
/// meaning. Included by qircu_hostrt_cooperative_groups.hpp.
///
/// A tile of several warps synchronises through a barrier of its own and
/// exchanges values through one slot per warp, both in the scratch that the
/// program gives this_thread_block (block_tile_memory in shared memory), or,
/// when it gives none, in the block's own storage, as devices of compute
/// capability 8.0 reserve it.
#ifndef QIRCU_HOSTRT_MULTI_WARP_TILE_HPP
#define QIRCU_HOSTRT_MULTI_WARP_TILE_HPP

#include <cstring>
#include <type_traits>

namespace qircu_hostrt {

/// Suspends the calling device thread until `condition(context)` holds; the
/// block's other threads run meanwhile, and only they can make it hold. A
/// block whose threads all wait for what none of them can bring fails its
/// launch. In host code it yields the CPU until the condition holds.
void wait_until(bool (*condition)(const void*), const void* context);

/// The arrivals of one tile's current phase, and the phases completed.
struct tile_barrier {
    unsigned int arrived;  ///< threads arrived in the current phase
    unsigned int phase;    ///< phases completed
};

/// What the tiles above 32 threads of a block share: a barrier per tile (16
/// tiles of 64 threads, 8 of 128, 4 of 256, 2 of 512 in a block of 1024) and,
/// per tile size, a slot per warp for the values they exchange: a tile of 64
/// may write while the tile of 128 around it has threads still reading.
struct multi_warp_access;
/// The shared part itself (see above).
struct multi_warp_scratch {
    static constexpr unsigned int barrier_count = 30;  ///< 16 + 8 + 4 + 2
    static constexpr unsigned int warp_count = 32;     ///< warps of the largest block
    static constexpr unsigned int size_count = 4;      ///< 64, 128, 256 and 512 threads
    tile_barrier barriers[barrier_count];              ///< tiles of 64, then 128, 256, 512 threads
    unsigned long long slots[size_count][warp_count];  ///< one per warp, for tiles of 64, then 128, 256, 512
};

/// The scratch of a block whose program gave none: per-thread storage is
/// per-block storage.
inline multi_warp_scratch& own_multi_warp_scratch() {
    static thread_local multi_warp_scratch scratch;
    return scratch;
}

/// The barrier of the calling thread's tile of `size` threads.
inline tile_barrier& tile_barrier_of(multi_warp_scratch& scratch, unsigned int size) {
    unsigned int first = 0;
    for (unsigned int s = 64; s < size; s *= 2) first += 1024 / s;
    return scratch.barriers[first + block_thread_rank() / size];
}

/// The slots that the tiles of `size` threads exchange values in, one per warp of the block.
inline unsigned long long* tile_slots(multi_warp_scratch& scratch, unsigned int size) {
    unsigned int k = 0;
    for (unsigned int s = 64; s < size; s *= 2) ++k;
    return scratch.slots[k];
}

/// Waits until `count` threads have arrived at `barrier` in this phase.
inline void tile_barrier_sync(tile_barrier& barrier, unsigned int count) {
    race_release(&barrier);
    const unsigned int phase = __atomic_load_n(&barrier.phase, __ATOMIC_ACQUIRE);
    if (__atomic_add_fetch(&barrier.arrived, 1u, __ATOMIC_ACQ_REL) == count) {
        __atomic_store_n(&barrier.arrived, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&barrier.phase, phase + 1, __ATOMIC_RELEASE);
        race_acquire(&barrier);
        return;
    }
    struct waiting {
        const tile_barrier* barrier;
        unsigned int phase;
    } const w{&barrier, phase};
    wait_until(
        [](const void* p) {
            const waiting& x = *static_cast<const waiting*>(p);
            return __atomic_load_n(&x.barrier->phase, __ATOMIC_ACQUIRE) != x.phase;
        },
        &w);
    race_acquire(&barrier);
}

/// The scratch that the tiles of `size` threads cut from a group use: what
/// the program gave, or the block's own after the calling thread has reset its
/// tile's barrier and `parent_sync` has gathered the group, as when a device
/// reserves it (a failed block may have left the block's own in any state).
template <typename Sync>
multi_warp_scratch* tile_scratch(multi_warp_scratch* given, unsigned int size, Sync parent_sync) {
    multi_warp_scratch& own = own_multi_warp_scratch();
    if (given != nullptr && given != &own) return given;
    // Every thread of the tile resets it: atomics, which never race.
    tile_barrier& barrier = tile_barrier_of(own, size);
    __atomic_store_n(&barrier.arrived, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&barrier.phase, 0u, __ATOMIC_RELAXED);
    parent_sync();
    return &own;
}

}  // namespace qircu_hostrt

namespace cooperative_groups {

/// Shared memory for the tiles of several warps of a block of up to
/// MaxBlockSize threads, given to this_thread_block.
template <unsigned int MaxBlockSize = 1024>
struct alignas(8) block_tile_memory {
    static_assert(MaxBlockSize >= 1 && MaxBlockSize <= 1024, "a block holds up to 1024 threads");

private:
    qircu_hostrt::multi_warp_scratch scratch_;
    template <unsigned int N>
    friend thread_block this_thread_block(block_tile_memory<N>& memory);
};

/// The calling thread's block, whose tiles of several warps use `memory`:
/// every thread of the block calls it.
template <unsigned int MaxBlockSize>
thread_block this_thread_block(block_tile_memory<MaxBlockSize>& memory) {
    qircu_hostrt::multi_warp_scratch& scratch = memory.scratch_;
    const unsigned int threads = thread_block::num_threads();
    for (unsigned int i = thread_block::thread_rank(); i < qircu_hostrt::multi_warp_scratch::barrier_count; i += threads)
        scratch.barriers[i] = qircu_hostrt::tile_barrier{0, 0};
    __syncthreads();
    return qircu_hostrt::group_access::block(&scratch);
}

/// A tile of `Size` threads (64, 128, 256 or 512: whole warps) of a block.
template <unsigned int Size>
class thread_block_tile_base<Size, true> {
    static_assert(Size == 64 || Size == 128 || Size == 256 || Size == 512,
                  "a tile of several warps has 64, 128, 256 or 512 threads");

public:
    /// The threads in the tile.
    static constexpr unsigned int num_threads() { return Size; }
    /// The threads in the tile (the older name).
    static constexpr unsigned int size() { return Size; }
    /// The calling thread's rank in the tile.
    static unsigned int thread_rank() { return qircu_hostrt::block_thread_rank() % Size; }
    /// The index of this tile among those its parent was partitioned into.
    unsigned int meta_group_rank() const { return meta_rank_; }
    /// The number of tiles its parent was partitioned into.
    unsigned int meta_group_size() const { return meta_size_; }
    /// Waits until every thread of the tile has arrived.
    void sync() const { qircu_hostrt::tile_barrier_sync(qircu_hostrt::tile_barrier_of(*scratch_, Size), Size); }

    /// The value of `var` at rank `src_rank` (modulo Size), the same for every thread of the
    /// tile, for values of up to 64 bits, as in CUDA.
    template <typename T>
    T shfl(T var, unsigned int src_rank) const {
        static_assert(std::is_trivially_copyable<T>::value && sizeof(T) <= 8,
                      "tiles of several warps exchange values of up to 64 bits");
        unsigned long long& slot = qircu_hostrt::tile_slots(*scratch_, Size)[first_warp()];
        sync();  // everyone has read the slot's previous value
        if (thread_rank() == src_rank % Size) std::memcpy(&slot, &var, sizeof(T));
        sync();
        T result;
        std::memcpy(&result, &slot, sizeof(T));
        return result;
    }
    /// Whether any thread's predicate is non-zero.
    int any(int predicate) const { return combine(predicate != 0, [](bool a, bool b) { return a || b; }); }
    /// Whether every thread's predicate is non-zero.
    int all(int predicate) const { return combine(predicate != 0, [](bool a, bool b) { return a && b; }); }

protected:
    /// Tile `meta_rank` of the `meta_size` its parent made, sharing `scratch`.
    thread_block_tile_base(unsigned int meta_rank, unsigned int meta_size, qircu_hostrt::multi_warp_scratch* scratch)
        : scratch_(scratch), meta_rank_(meta_rank), meta_size_(meta_size) {}

private:
    /// `op` over every thread's value in rank order (within a warp as a
    /// tree, then warp by warp), for every thread.
    template <typename T, typename Op>
    T combine(T value, Op&& op) const {
        static_assert(std::is_trivially_copyable<T>::value && sizeof(T) <= 8,
                      "tiles of several warps combine values of up to 64 bits");
        const unsigned int lane = qircu_hostrt::lane_id();
        for (unsigned int offset = 1; offset < 32; offset <<= 1) {
            const T higher = qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle_down, 0xffffffffu, value,
                                                   static_cast<int>(offset), 32);
            if (lane + offset < 32) value = op(value, higher);
        }
        unsigned long long* slots = qircu_hostrt::tile_slots(*scratch_, Size) + first_warp();
        sync();  // everyone has read the slots' previous values
        if (lane == 0) std::memcpy(&slots[qircu_hostrt::block_thread_rank() / 32 - first_warp()], &value, sizeof(T));
        sync();
        T result;
        std::memcpy(&result, &slots[0], sizeof(T));
        for (unsigned int w = 1; w < Size / 32; ++w) {
            T next;
            std::memcpy(&next, &slots[w], sizeof(T));
            result = op(result, next);
        }
        return result;
    }
    /// The block's first warp of the calling thread's tile.
    static unsigned int first_warp() { return (qircu_hostrt::block_thread_rank() - thread_rank()) / 32; }
    qircu_hostrt::multi_warp_scratch* scratch_;
    unsigned int meta_rank_;
    unsigned int meta_size_;
    friend struct qircu_hostrt::multi_warp_access;
};

}  // namespace cooperative_groups

namespace qircu_hostrt {

/// What the partitions and collectives of tiles of several warps reach.
struct multi_warp_access {
    /// The scratch that `tile` shares.
    template <unsigned int Size>
    static multi_warp_scratch* scratch_of(const cooperative_groups::thread_block_tile_base<Size, true>& tile) {
        return tile.scratch_;
    }
    /// `op` over the tile's values in rank order, for every thread.
    template <unsigned int Size, typename T, typename Op>
    static T combine(const cooperative_groups::thread_block_tile_base<Size, true>& tile, T value, Op&& op) {
        return tile.combine(value, std::forward<Op>(op));
    }
};

}  // namespace qircu_hostrt

namespace cooperative_groups {

/// The calling thread's tile of Size threads (64 to 512) of its block.
template <unsigned int Size>
std::enable_if_t<(Size > 32), thread_block_tile<Size, thread_block>> tiled_partition(const thread_block& parent) {
    qircu_hostrt::multi_warp_scratch* scratch = qircu_hostrt::tile_scratch(
        qircu_hostrt::group_access::scratch_of(parent), Size, [] { __syncthreads(); });
    return qircu_hostrt::group_access::tile<Size, thread_block>(parent.thread_rank() / Size,
                                                                (parent.num_threads() + Size - 1) / Size, scratch);
}

/// The calling thread's tile of Size threads (64 to 256) of a tile of several warps.
template <unsigned int Size, unsigned int ParentSize, typename Grandparent>
std::enable_if_t<(Size > 32), thread_block_tile<Size, thread_block_tile<ParentSize, Grandparent>>> tiled_partition(
    const thread_block_tile<ParentSize, Grandparent>& parent) {
    static_assert(Size <= ParentSize, "a tile is cut from a larger one");
    qircu_hostrt::multi_warp_scratch* scratch = qircu_hostrt::tile_scratch(
        qircu_hostrt::multi_warp_access::scratch_of(parent), Size, [&parent] { parent.sync(); });
    return qircu_hostrt::group_access::tile<Size, thread_block_tile<ParentSize, Grandparent>>(
        parent.thread_rank() / Size, ParentSize / Size, scratch);
}

/// `op` over the values of every thread of a tile of several warps, in rank
/// order, for every thread.
template <unsigned int Size, typename Parent, typename T, typename Op>
std::enable_if_t<(Size > 32), std::decay_t<T>> reduce(const thread_block_tile<Size, Parent>& group, T&& value,
                                                      Op&& op) {
    return qircu_hostrt::multi_warp_access::combine(group, std::decay_t<T>(value), std::forward<Op>(op));
}

}  // namespace cooperative_groups

#endif
