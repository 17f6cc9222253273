// Atomics on shared memory as plain read-modify-writes. A block's shared
// memory lives in the storage of the one CPU thread that runs the block, and
// the compiled block runs its device threads one at a time on it: nothing
// else can touch those bytes while an update is under way. In instrumented
// code (the race check's, which never counts an atomic as an access) the
// loads and stores are marked for the instrumentation to pass over, and
// volatile, so that no later pass merges them into accesses without the mark.
#include "kernel_compiler.hpp"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/Transforms/Utils/LowerAtomic.h>

using namespace llvm;

namespace qircu_compiler {
namespace {

// Shared memory: a thread-local variable other than the built-ins, or the
// block's dynamic shared memory.
bool is_block_private(const Value* pointer) {
    const Value* object = getUnderlyingObject(pointer, 0);
    if (const auto* intrinsic = dyn_cast<IntrinsicInst>(object);
        intrinsic != nullptr && intrinsic->getIntrinsicID() == Intrinsic::threadlocal_address)
        object = intrinsic->getArgOperand(0);
    if (const auto* global = dyn_cast<GlobalVariable>(object)) return global->isThreadLocal() && !builtin_of(*global);
    if (const auto* call = dyn_cast<CallInst>(object))
        return call->getCalledFunction() != nullptr && is_dynamic_shared_memory(*call->getCalledFunction());
    return false;
}

}  // namespace

void lower_shared_atomics(Function& function, SmallPtrSetImpl<Instruction*>& serial, bool instrumented) {
    SmallVector<Instruction*, 16> atomics;
    for (Instruction& instruction : instructions(function)) {
        if (auto* rmw = dyn_cast<AtomicRMWInst>(&instruction); rmw && is_block_private(rmw->getPointerOperand()))
            atomics.push_back(rmw);
        else if (auto* cas = dyn_cast<AtomicCmpXchgInst>(&instruction);
                 cas && is_block_private(cas->getPointerOperand()))
            atomics.push_back(cas);
    }
    MDNode* unchecked = MDNode::get(function.getContext(), {});
    for (Instruction* atomic : atomics) {
        BasicBlock* block = atomic->getParent();
        Instruction* before = atomic->getPrevNode();
        Instruction* after = atomic->getNextNode();
        if (auto* rmw = dyn_cast<AtomicRMWInst>(atomic))
            lowerAtomicRMWInst(rmw);
        else
            lowerAtomicCmpXchgInst(cast<AtomicCmpXchgInst>(atomic));
        for (Instruction* lowered = before ? before->getNextNode() : &block->front(); lowered != after;
             lowered = lowered->getNextNode()) {
            if (!isa<LoadInst>(lowered) && !isa<StoreInst>(lowered)) continue;
            serial.insert(lowered);
            if (!instrumented) continue;
            if (auto* load = dyn_cast<LoadInst>(lowered))
                load->setVolatile(true);
            else
                cast<StoreInst>(lowered)->setVolatile(true);
            lowered->setMetadata(LLVMContext::MD_nosanitize, unchecked);
        }
    }
}

}  // namespace qircu_compiler
