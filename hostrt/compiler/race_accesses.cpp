// The accesses of a block function that the race check need not see. Its
// blocks of instrumented code run only under that check (the memory and
// initialisation checks call the kernel thread by thread), and it looks at
// shared memory alone: every access that provably lands elsewhere is marked
// `nosanitize`, which the instrumentation passes over, so that it costs no
// call.
#include "kernel_compiler.hpp"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>

using namespace llvm;

namespace qircu_compiler {
namespace {

// Memory that is never shared memory: the block function's stack, the
// launch's arguments (its first parameter) and what their pointers point to
// (a kernel's pointer arguments come from the host: global memory), global
// variables that are not thread-local (static __shared__ variables are),
// the block's slots, the built-ins.
bool unshared(const Value* object, const Function& block) {
    if (isa<AllocaInst>(object) || object == block.getArg(0)) return true;
    if (const auto* global = dyn_cast<GlobalVariable>(object)) return !global->isThreadLocal() || builtin_of(*global);
    if (const auto* call = dyn_cast<CallInst>(object)) {
        if (const auto* intrinsic = dyn_cast<IntrinsicInst>(call);
            intrinsic && intrinsic->getIntrinsicID() == Intrinsic::threadlocal_address)
            return unshared(intrinsic->getArgOperand(0), block);
        const Function* callee = call->getCalledFunction();
        return callee != nullptr && callee->getName() == block_slots_function;
    }
    if (const auto* load = dyn_cast<LoadInst>(object)) return getUnderlyingObject(load->getPointerOperand()) == block.getArg(0);
    return false;
}

bool reaches_only_unshared(const Value* pointer, const Function& block) {
    SmallVector<const Value*, 4> objects;
    getUnderlyingObjects(pointer, objects);
    for (const Value* object : objects)
        if (!unshared(object, block)) return false;
    return !objects.empty();
}

}  // namespace

void mark_unshared_accesses(Function& block) {
    LLVMContext& context = block.getContext();
    MDNode* none = MDNode::get(context, {});
    for (Instruction& instruction : instructions(block)) {
        const Value* pointer = nullptr;
        if (const auto* load = dyn_cast<LoadInst>(&instruction))
            pointer = load->getPointerOperand();
        else if (const auto* store = dyn_cast<StoreInst>(&instruction))
            pointer = store->getPointerOperand();
        if (pointer != nullptr && reaches_only_unshared(pointer, block))
            instruction.setMetadata(LLVMContext::MD_nosanitize, none);
    }
}

}  // namespace qircu_compiler
