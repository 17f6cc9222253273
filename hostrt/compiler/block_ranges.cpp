// Runs of consecutive blocks as one pass of the block function (block
// coarsening). Where nothing a kernel does depends on the block boundary (no
// barrier, no warp operation, no shared memory), the threads of consecutive
// blocks are as independent as those of one block: each region's nest runs
// over every (block, thread) pair of the run in the grid's order, so that
// round r of a grid-stride loop streams through the whole run's width of
// memory before round r + 1, and the runtime's cost per block is paid once
// a run. Each block keeps its own blockIdx, and each thread its order.
#include "kernel_compiler.hpp"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>

#include <climits>

using namespace llvm;

namespace qircu_compiler {
namespace {

// Where the launch's block_threads record keeps the blocks offered and run.
constexpr uint64_t offered_offset = 16;
constexpr uint64_t run_offset = 24;

// The slots of a run's threads stay within this, so that the per-thread
// state that each round reads and writes stays in a core's second-level cache
// while the rounds stream through the data.
constexpr uint64_t most_run_slot_bytes = 256 * 1024;

}  // namespace

bool runs_in_ranges(const region_function& regions) {
    if (regions.barrier_count != 0 || regions.warp_count != 0) return false;
    const Function& function = *regions.function;
    // Shared memory is one per CPU thread: the blocks of a run would share it.
    if (!function.getArg(p_dynamic_shared)->use_empty()) return false;
    for (const Instruction& instruction : instructions(function))
        if (const auto* intrinsic = dyn_cast<IntrinsicInst>(&instruction);
            intrinsic && intrinsic->getIntrinsicID() == Intrinsic::threadlocal_address)
            return false;
    return true;
}

Value* blocks_in_range(IRBuilder<>& builder, Value* threads_record, Value* block_threads, Value* block_slot_bytes) {
    Type* i64 = builder.getInt64Ty();
    Value* offered = builder.CreateLoad(i64, builder.CreateConstInBoundsGEP1_64(builder.getInt8Ty(), threads_record, offered_offset));
    // The run's linear thread indices are 32-bit.
    Value* most = builder.CreateUDiv(builder.getInt64(INT32_MAX), builder.CreateZExt(block_threads, i64));
    most = builder.CreateBinaryIntrinsic(Intrinsic::umin, most, offered);
    if (block_slot_bytes != nullptr) {
        Value* fitting = builder.CreateUDiv(builder.getInt64(most_run_slot_bytes), block_slot_bytes);
        most = builder.CreateBinaryIntrinsic(Intrinsic::umin, most, fitting);
    }
    return builder.CreateTrunc(builder.CreateBinaryIntrinsic(Intrinsic::umax, most, builder.getInt64(1)), builder.getInt32Ty());
}

void note_blocks_run(IRBuilder<>& builder, Value* threads_record, Value* blocks) {
    builder.CreateStore(builder.CreateZExt(blocks, builder.getInt64Ty()),
                        builder.CreateConstInBoundsGEP1_64(builder.getInt8Ty(), threads_record, run_offset));
}

void step_block_index(IRBuilder<>& builder, Value* const index[3], Value* const grid[3], Value* next[3]) {
    Value* carry = builder.getInt1(true);
    for (unsigned i = 0; i < 3; ++i) {
        Value* stepped = builder.CreateAdd(index[i], builder.CreateZExt(carry, builder.getInt32Ty()));
        if (i == 2) {
            next[i] = stepped;
            break;
        }
        carry = builder.CreateICmpEQ(stepped, grid[i]);
        next[i] = builder.CreateSelect(carry, builder.getInt32(0), stepped);
    }
}

}  // namespace qircu_compiler
