// What the barrier check needs of a compiled block to reach the verdict the
// fiber path reaches. It tells barriers apart by the source line that each
// __syncthreads stores just before its call; where the optimiser has merged
// calls from different lines into one, the line is chosen as the thread
// runs, and a compiled block, which drops those stores, cannot see which
// line each thread came from. A warp operation whose mask leaves lanes out
// may complete in a compiled block while some lane the fiber path holds up
// waits on. Elsewhere a block whose threads stop apart fails in the compiled
// block, and the runtime runs it again thread by thread to name them. Under
// the check, a block function with either kind declines, and the launch's
// loop calls the kernel thread by thread. The race check declines the same
// way where the kernel may touch shared memory.
#include "kernel_compiler.hpp"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/PatternMatch.h>

using namespace llvm;
using namespace llvm::PatternMatch;

namespace qircu_compiler {
namespace {

constexpr const char* entering_barrier = "_ZN12qircu_hostrt16entering_barrierE";
constexpr int64_t line_offset = 8;  // barrier_site::line, after its file pointer

// The offset into the barrier's site record that `pointer` addresses, or -1
// where it addresses something else.
int64_t site_offset(const Value* pointer, const DataLayout& layout) {
    int64_t offset = 0;
    const Value* base = GetPointerBaseWithConstantOffset(pointer, offset, layout);
    if (const auto* address = dyn_cast<IntrinsicInst>(base);
        address && address->getIntrinsicID() == Intrinsic::threadlocal_address)
        base = address->getArgOperand(0);
    const auto* global = dyn_cast<GlobalValue>(base);
    return global != nullptr && global->getName() == entering_barrier ? offset : -1;
}

// The instruction before `at`, in its block or, from a block's start, at
// the end of its only predecessor; null where paths join.
const Instruction* previous(const Instruction* at) {
    if (const Instruction* before = at->getPrevNode()) return before;
    const BasicBlock* from = at->getParent()->getSinglePredecessor();
    return from != nullptr ? from->getTerminator() : nullptr;
}

// Whether the barrier's file and line are constants stored before it, on
// the one path that leads to it, with no call between that could store
// others (the optimiser hoists a file that two branches store alike).
bool site_stored_before(const CallInst& barrier) {
    const DataLayout& layout = barrier.getModule()->getDataLayout();
    bool file = false;
    bool line = false;
    for (const Instruction* at = previous(&barrier); at != nullptr && !(file && line); at = previous(at)) {
        if (at == &barrier) return false;  // a loop back to itself
        if (const auto* store = dyn_cast<StoreInst>(at)) {
            const int64_t offset = site_offset(store->getPointerOperand(), layout);
            if (offset < 0) continue;
            if (!isa<Constant>(store->getValueOperand())) return false;
            file |= offset == 0;
            line |= offset == line_offset;
        } else if (const auto* call = dyn_cast<CallBase>(at)) {
            if (isa<MemIntrinsic>(call) || !isa<IntrinsicInst>(call)) return false;
        }
    }
    return file && line;
}

}  // namespace

bool keeps_barrier_check(Function& thread) {
    for (Instruction& instruction : instructions(thread)) {
        const auto* call = dyn_cast<CallInst>(&instruction);
        const Function* callee = call != nullptr ? call->getCalledFunction() : nullptr;
        if (callee == nullptr) continue;
        if (is_block_barrier(*callee) && !site_stored_before(*call)) return false;
        if (is_warp_collective(*callee) && !match(call->getArgOperand(1), m_AllOnes())) return false;
    }
    return true;
}

void decline_under_check(Function& block, uint64_t offset) {
    LLVMContext& context = block.getContext();
    BasicBlock* body = &block.getEntryBlock();
    BasicBlock* entry = BasicBlock::Create(context, "check", &block, body);
    BasicBlock* decline = BasicBlock::Create(context, "thread_loop", &block, body);
    IRBuilder<> builder(entry);
    Value* flag = builder.CreateLoad(
        builder.getInt8Ty(), builder.CreateConstInBoundsGEP1_64(builder.getInt8Ty(), block.getArg(1), offset));
    BranchInst* branch = builder.CreateCondBr(builder.CreateICmpNE(flag, builder.getInt8(0)), decline, body);
    // The allocas stay in the entry block, where they are static.
    for (Instruction& instruction : make_early_inc_range(*body))
        if (isa<AllocaInst>(instruction)) instruction.moveBefore(branch);
    builder.SetInsertPoint(decline);
    builder.CreateRet(builder.getFalse());
}

}  // namespace qircu_compiler
