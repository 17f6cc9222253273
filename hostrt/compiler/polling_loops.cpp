// Loops that wait for memory another device thread changes (a volatile or
// atomic load in their exit condition), seen on the fiber path: each pass
// through such a loop tells the runtime which address it polled, so that a
// thread spinning on it yields to the block's other threads as polling
// atomics and fences already make it do.
#include "kernel_compiler.hpp"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>

using namespace llvm;

namespace qircu_compiler {
namespace {

// The volatile or atomic load that `value` is computed from within `loop`.
LoadInst* polled_load(Value* value, const Loop& loop, unsigned depth = 0) {
    auto* instruction = dyn_cast<Instruction>(value);
    if (instruction == nullptr || !loop.contains(instruction) || depth > 12) return nullptr;
    if (auto* load = dyn_cast<LoadInst>(instruction)) return load->isVolatile() || load->isAtomic() ? load : nullptr;
    if (isa<PHINode>(instruction) || isa<CallBase>(instruction)) return nullptr;
    for (Value* operand : instruction->operands())
        if (LoadInst* load = polled_load(operand, loop, depth + 1)) return load;
    return nullptr;
}

}  // namespace

SmallVector<std::pair<BranchInst*, LoadInst*>, 4> polling_exits(Function& function) {
    SmallVector<std::pair<BranchInst*, LoadInst*>, 4> exits;
    DominatorTree dominators(function);
    LoopInfo loops(dominators);
    for (const Loop* loop : loops.getLoopsInPreorder()) {
        SmallVector<BasicBlock*, 4> exiting;
        loop->getExitingBlocks(exiting);
        for (BasicBlock* block : exiting)
            if (auto* branch = dyn_cast<BranchInst>(block->getTerminator()); branch && branch->isConditional())
                if (LoadInst* load = polled_load(branch->getCondition(), *loop)) exits.emplace_back(branch, load);
    }
    return exits;
}

bool note_polling_loops(Function& function) {
    const auto exits = polling_exits(function);
    if (exits.empty()) return false;
    Module& module = *function.getParent();
    LLVMContext& context = module.getContext();
    FunctionCallee polled = module.getOrInsertFunction(
        polled_function, FunctionType::get(Type::getVoidTy(context), {PointerType::getUnqual(context)}, false));
    for (const auto& [branch, load] : exits) {
        // Where the load is in reach of the branch: the exiting block itself.
        if (load->getParent() != branch->getParent()) continue;
        IRBuilder<> builder(branch);
        builder.CreateCall(polled, {load->getPointerOperand()});
    }
    return true;
}

}  // namespace qircu_compiler
