// The kernel compiler's parts and what they share. The host backend hands it
// one device thread's body (a function taking the launch's context, with the
// kernel inlined) at each call of qircu_hostrt_compiled_block; it builds a
// function that runs a whole block of such threads as loops, or refuses.
#ifndef QIRCU_KERNEL_COMPILER_HPP
#define QIRCU_KERNEL_COMPILER_HPP

#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <optional>
#include <string>

namespace qircu_compiler {

/// The CUDA built-in variables, as the device headers declare them.
enum class builtin { thread_index, block_index, block_dim, grid_dim };
inline constexpr int builtin_count = 4;

/// Which built-in a global is, if any.
std::optional<builtin> builtin_of(const llvm::GlobalValue& global);

/// The runtime's block barrier (`__syncthreads` and its counting forms) and
/// the kinds its first argument takes.
bool is_block_barrier(const llvm::Function& callee);
enum class barrier_kind { sync = 0, count = 1, all = 2, any = 3, stride = 4, warp = 5 };

/// The runtime's warp operation: shuffles, votes, __syncwarp, match, reduce.
bool is_warp_collective(const llvm::Function& callee);

/// The runtime's dynamic shared memory of the running block.
bool is_dynamic_shared_memory(const llvm::Function& callee);

/// A C math function: it neither reads the built-ins nor calls the runtime.
bool is_math_function(const llvm::Function& callee);

/// What the body of one device thread holds, once it can be compiled.
struct thread_body {
    llvm::SmallVector<llvm::CallInst*, 8> barriers;  ///< in program order of discovery
    llvm::SmallVector<llvm::CallInst*, 8> warp_operations;
    bool uses_dynamic_shared = false;
};

/// The analysis of a thread body: what it holds, or why it stays on the fiber path.
struct analysis {
    thread_body body;
    std::string refusal;  ///< empty when the body can be compiled
};
analysis analyse_thread_body(llvm::Function& thread);

/// Rewrites atomic read-modify-writes on block-private memory (shared memory,
/// which lives in the CPU thread's storage) as plain loads and stores; the
/// new instructions go into `serial`, since they must not be reordered
/// across device threads. In `instrumented` code they are volatile and
/// marked for the instrumentation to pass over.
void lower_shared_atomics(llvm::Function& function, llvm::SmallPtrSetImpl<llvm::Instruction*>& serial,
                          bool instrumented);

/// The per-thread slot fields of a block: the barrier predicate, where the
/// thread stands (the boundary it stopped at, -1 once returned), then one
/// field per variable live across a boundary.
struct slot_layout {
    llvm::SmallVector<uint64_t, 8> field_sizes;  ///< bytes per thread
    /// Byte offsets of each field for `threads` threads, and the total (last).
    llvm::SmallVector<llvm::Value*, 8> offsets(llvm::IRBuilder<>& builder, llvm::Value* threads) const;
};
inline constexpr unsigned predicate_field = 0;
inline constexpr unsigned state_field = 1;
/// What a warp operation exchanges: each lane's value, mask, parameter and
/// width, and what it receives.
inline constexpr unsigned warp_value_field = 2;
inline constexpr unsigned warp_mask_field = 3;
inline constexpr unsigned warp_parameter_field = 4;
inline constexpr unsigned warp_width_field = 5;
inline constexpr unsigned warp_received_field = 6;
/// The same for values of at most 32 bits, where the block exchanges them itself.
inline constexpr unsigned warp_narrow_value_field = 7;
inline constexpr unsigned warp_narrow_received_field = 8;
inline constexpr unsigned first_variable_field = 9;

/// A warp operation as its call gives it. Shuffles, ballots and __syncwarp
/// are exchanged by the block function itself, between its nests, with the
/// constant arguments folded in; the others by the runtime.
struct warp_site {
    int kind = 0;                ///< the runtime's warp_kind
    bool in_block = false;       ///< exchanged by the block function
    bool narrow = false;         ///< in_block, and the value has at most 32 bits: the 4-byte fields
    std::optional<uint32_t> mask, parameter, width;  ///< where constant: not kept per thread
};
warp_site describe_warp_site(const llvm::CallInst& operation);

/// The slot fields' bases that a warp operation's exchange reads and writes.
struct warp_fields {
    llvm::Value* state;
    llvm::Value* values;
    llvm::Value* masks;
    llvm::Value* parameters;
    llvm::Value* widths;
    llvm::Value* received;
};
/// Hands each warp's lanes that stand at warp operation `operation` what
/// they receive, as the runtime's exchange does, for a site exchanged in the
/// block; the builder ends after it. True unless a lane that some lane waits
/// for runs on elsewhere.
llvm::Value* exchange_in_block(llvm::IRBuilder<>& builder, const warp_site& site, unsigned operation,
                               llvm::Value* threads, const warp_fields& fields);

/// The parameters of a region function, in order.
enum region_parameter : unsigned {
    p_context,
    p_thread_x,
    p_thread_y,
    p_thread_z,
    p_block_index_x,
    p_block_dim_x = p_block_index_x + 3,
    p_grid_dim_x = p_block_dim_x + 3,
    p_dynamic_shared = p_grid_dim_x + 3,
    p_linear_thread,
    p_threads,
    p_slots,
    p_region,
    p_barrier_count,
    p_live_threads,
    p_uniform_cells,
    p_stride_round,  ///< i64: the rounds a stride point's threads have made, where they made the same
    p_stride_passes,  ///< i32 stride_verdict: what the block knows of the exit test after the thread's stride point
    region_parameter_count
};

/// What the block tells a thread of its grid-stride loop's exit test.
enum stride_verdict : int { stride_tested, stride_passes, stride_fails };

/// A guard `offset + threadIdx.x < limit` (signed or unsigned) that a thread
/// without boundaries passes or returns at once.
struct thread_guard {
    bool is_signed;
    llvm::Value* offset;  ///< block-uniform values of the region function
    llvm::Value* limit;
};

/// A load of a grid-stride loop whose index is recomputed from the round, at
/// base[offset + threadIdx.x + round * stride] (block-uniform base, offset
/// and stride, values of the region function): the block fetches its lines
/// for rounds ahead.
struct stride_prefetch {
    unsigned point;  ///< the stride point's boundary number
    llvm::Value* base;
    llvm::Type* element;
    llvm::Value* offset;
    llvm::Value* stride;
    bool sign_extended;  ///< how the index widens to an address
};

/// The exit test of a grid-stride loop whose index is recomputed from the
/// round, `index < limit` (`<=` where inclusive) for index = offset +
/// threadIdx.x + round * stride, 32 bits wide (block-uniform offset, stride
/// and limit, values of the region function): from the round the block knows
/// which threads pass it.
struct stride_bound {
    unsigned point;  ///< the stride point's boundary number
    bool is_signed;
    bool inclusive;
    llvm::Value* offset;
    llvm::Value* stride;
    llvm::Value* limit;
};

/// One device thread's body turned into a region function: called with a
/// region number (0, or one past a barrier's number), it runs the thread from
/// there to its next barrier and returns that barrier's number, or -1 when the
/// thread returns.
struct region_function {
    llvm::Function* function = nullptr;
    slot_layout layout;
    /// The boundaries' kinds: the barriers first, then the warp operations,
    /// then the stride points that split grid-stride loops after each iteration.
    llvm::SmallVector<barrier_kind, 8> barrier_kinds;
    unsigned barrier_count = 0;
    unsigned warp_count = 0;
    llvm::SmallVector<warp_site, 8> warp_sites;  ///< each warp operation's kind and constant arguments
    bool early_exit = false;  ///< a thread may return where others go on to a barrier
    /// Per region (0 the entry, b + 1 after boundary b): whether all threads
    /// that run it stop at the same boundary, or all return.
    llvm::SmallVector<bool, 8> uniform_exits;
    /// The values live across boundaries that every thread holds alike, one
    /// cell each for the whole block: read on entry from the first half,
    /// written at each boundary into the second; null when there are none.
    llvm::StructType* uniform_cells = nullptr;
    unsigned strides_by_round = 0;  ///< grid-stride loops whose index is recomputed from the round
    std::optional<thread_guard> guard;  ///< a kernel without boundaries: the guard that bounds its x loop
    llvm::SmallVector<stride_prefetch, 4> prefetches;
    llvm::SmallVector<stride_bound, 4> bounds;
    llvm::MDNode* access_group = nullptr;  ///< the accesses that threads may make in any order
    bool block_ranges = false;  ///< the block function runs the runs of blocks the runtime offers as one pass
    /// Instrumented code that may touch shared memory: the block function
    /// runs its threads one at a time, telling the race check which one runs
    /// and when a barrier completes.
    bool follows_threads = false;
};
/// The values of a region function that every thread of the block computes
/// alike, given the built-ins as parameters.
struct uniformity {
    llvm::SmallPtrSet<const llvm::Value*, 32> uniform;
    bool is_uniform(const llvm::Value* value) const;
};
uniformity analyse_uniformity(llvm::Function& regions);

region_function build_region_function(llvm::Function& thread, const thread_body& body,
                                      llvm::SmallPtrSetImpl<llvm::Instruction*>& serial);

/// Whether `value` is the same for every thread of a region function's
/// block: the launch's arguments, the block's and grid's indices and shapes,
/// and what is computed from them alone.
bool is_uniform(const llvm::Value* value, unsigned depth = 0);

/// Finds such a guard at the start of `regions` and removes it: the block
/// function then runs only the threads that pass.
std::optional<thread_guard> take_thread_guard(llvm::Function& regions);

/// Ends each iteration of the grid-stride loops of `regions` (the loops that
/// step by a block-uniform stride, without boundaries inside) at a stride
/// point, added to `boundaries`; where the threads run such a loop in step,
/// its index is recomputed from the round number after the point, and its
/// loads of consecutive elements go into `prefetches` and its exit test,
/// where its form lets the block tell which threads pass, into `bounds`.
/// Returns how many loops are so recomputed.
unsigned add_stride_points(llvm::Function& regions, llvm::SmallVectorImpl<llvm::CallInst*>& boundaries,
                           llvm::SmallVectorImpl<stride_prefetch>& prefetches,
                           llvm::SmallVectorImpl<stride_bound>& bounds);

/// Of a round (`round`, i64) of `bound`'s loop, the threads x of each row of
/// `width` at its stride point: those in [0, passing) pass the exit test,
/// those in [passing, failing) fail it (their index does not wrap), the rest
/// must test it (i32 values, computed at the builder's point from the
/// block's values that `uniform_here` gives).
struct stride_split {
    llvm::Value* passing;
    llvm::Value* failing;
};
stride_split split_by_exit_test(llvm::IRBuilder<>& builder, const stride_bound& bound, llvm::Value* round,
                                llvm::Value* width, llvm::function_ref<llvm::Value*(llvm::Value*)> uniform_here);

/// Builds the function that runs a whole block: loops over the block's threads
/// calling the region function, one loop nest per region, inlined.
llvm::Function* build_block_function(llvm::Function& thread, region_function& regions);

/// Whether nothing the region function does depends on the block boundary
/// (no barrier, warp operation or shared memory), so that the block function
/// may run consecutive blocks as one pass.
bool runs_in_ranges(const region_function& regions);

/// How many blocks a pass runs: those the runtime offers in the launch's
/// block_threads record, as many as 32-bit linear thread indices reach and
/// as the slots budget allows (`block_slot_bytes` per block, null: none); at
/// least one.
llvm::Value* blocks_in_range(llvm::IRBuilder<>& builder, llvm::Value* threads_record, llvm::Value* block_threads,
                             llvm::Value* block_slot_bytes);

/// Tells the runtime, through the record, how many blocks the pass ran.
void note_blocks_run(llvm::IRBuilder<>& builder, llvm::Value* threads_record, llvm::Value* blocks);

/// The block index after `index` in the grid's order (x fastest).
void step_block_index(llvm::IRBuilder<>& builder, llvm::Value* const index[3], llvm::Value* const grid[3],
                      llvm::Value* next[3]);

/// Widens the unsigned 32-bit differences that a dominating guard keeps from
/// wrapping where they index memory, so that their addresses step with the
/// thread index.
void widen_guarded_indices(llvm::Function& function);

/// The exits of loops that wait for a volatile or atomic load to change, and
/// the load each waits on.
llvm::SmallVector<std::pair<llvm::BranchInst*, llvm::LoadInst*>, 4> polling_exits(llvm::Function& function);

/// Makes each such loop of `function` tell the runtime, on every pass, which
/// address it polled (so that the fiber path lets others run); true if any.
bool note_polling_loops(llvm::Function& function);

/// Whether a block compiled from the thread body reaches the barrier check's
/// verdict: every barrier call stores its own constant source line before it
/// (which the check tells barriers apart by) and every warp operation's mask
/// is the whole warp.
bool keeps_barrier_check(llvm::Function& thread);

/// Whether the thread body (its callees inlined) may touch shared memory: it
/// names a thread-local variable other than the built-ins (a static
/// `__shared__` one is thread-local here) or asks for dynamic shared memory.
bool may_touch_shared_memory(const llvm::Function& thread);

/// Marks the accesses of a block function that cannot reach shared memory
/// (the stack, the block's slots, global variables, what the launch's
/// pointer arguments point to) so that the instrumentation passes over them:
/// the race check, the one check that runs compiled blocks of instrumented
/// code, looks at shared memory alone.
void mark_unshared_accesses(llvm::Function& block);

/// Makes the block function return false at once, leaving the block to the
/// launch's loop over its threads, when the runtime runs the check whose flag
/// lies at `flag` bytes into its block_threads.
void decline_under_check(llvm::Function& block, uint64_t flag);

/// Where the block function finds, in its block_threads, whether the barrier
/// check (offsetof(qircu_hostrt::block_threads, barrier_check)) and the race
/// check (race_check) are on.
inline constexpr uint64_t block_threads_barrier_check = 13;
inline constexpr uint64_t block_threads_race_check = 14;

/// Names the runtime gives the kernel compiler.
inline constexpr const char* compiled_block_marker = "qircu_hostrt_compiled_block";
inline constexpr const char* block_slots_function = "qircu_hostrt_block_slots";
inline constexpr const char* diverged_block_function = "qircu_hostrt_diverged_block";
inline constexpr const char* warp_exchange_function = "qircu_hostrt_warp_exchange";
inline constexpr const char* polled_function = "qircu_hostrt_polled";
/// What a block built with the checks' instrumentation tells them: the thread
/// whose accesses follow (x, y, z), a completed block barrier, and a warp
/// operation's lanes about to be exchanged (kind, number, the block's
/// threads, where each stands).
inline constexpr const char* checked_thread_function = "qircu_hostrt_checked_thread";
inline constexpr const char* checked_barrier_function = "qircu_hostrt_checked_barrier";
inline constexpr const char* checked_warp_function = "qircu_hostrt_checked_warp_operation";
/// The fiber path's own thread-local variables: where a barrier leaves its
/// source line for the barrier check, the address polled and the polls left.
inline bool is_fiber_bookkeeping(llvm::StringRef name) {
    return name == "_ZN12qircu_hostrt16entering_barrierE" || name == "_ZN12qircu_hostrt14polled_addressE" ||
           name == "_ZN12qircu_hostrt10polls_leftE";
}
/// Where the compiler ends an iteration of a grid-stride loop; gone once the
/// thread body is split.
inline constexpr const char* stride_point_function = "qircu.kernel_compiler.stride_point";

/// A counted loop over [0, end) (end >= 1, 32 bits) in `function` around what
/// `body` emits for each index; the builder ends after the loop. `loop_id`,
/// where given, is the latch's loop metadata.
template <typename Body>
void emit_counted_loop(llvm::IRBuilder<>& builder, llvm::Function& function, llvm::Value* end, const char* name,
                       llvm::MDNode* loop_id, Body body) {
    llvm::LLVMContext& context = function.getContext();
    llvm::BasicBlock* before = builder.GetInsertBlock();
    llvm::BasicBlock* header = llvm::BasicBlock::Create(context, name, &function);
    llvm::BasicBlock* after = llvm::BasicBlock::Create(context, llvm::Twine(name) + ".end", &function);
    builder.CreateBr(header);
    builder.SetInsertPoint(header);
    llvm::PHINode* index = builder.CreatePHI(builder.getInt32Ty(), 2);
    index->addIncoming(builder.getInt32(0), before);
    body(index);
    llvm::Value* following = builder.CreateAdd(index, builder.getInt32(1), "", true, true);
    llvm::BranchInst* latch = builder.CreateCondBr(builder.CreateICmpULT(following, end), header, after);
    if (loop_id != nullptr) latch->setMetadata(llvm::LLVMContext::MD_loop, loop_id);
    index->addIncoming(following, builder.GetInsertBlock());
    builder.SetInsertPoint(after);
}

}  // namespace qircu_compiler

#endif
