// A guard on the thread index as the bound of the loop over the threads: in a
// kernel without boundaries whose threads begin with `if (i < n)` (i =
// offset + threadIdx.x, offset and n block-uniform) and return at once where
// it fails, the x loop runs over the threads that pass and the guard goes, so
// that the loop vectorises without masks.
#include "kernel_compiler.hpp"

using namespace llvm;

namespace qircu_compiler {
namespace {

bool returns_at_once(const BasicBlock& block) { return block.size() == 1 && isa<ReturnInst>(block.getTerminator()); }

}  // namespace

std::optional<thread_guard> take_thread_guard(Function& regions) {
    BasicBlock& entry = regions.getEntryBlock();
    auto* branch = dyn_cast<BranchInst>(entry.getTerminator());
    if (branch == nullptr || !branch->isConditional()) return std::nullopt;
    // What the threads that fail would have done before the guard.
    for (const Instruction& instruction : entry)
        if (&instruction != branch && (instruction.mayHaveSideEffects() || instruction.mayReadFromMemory()))
            if (!isa<LoadInst>(instruction) || !is_uniform(&instruction)) return std::nullopt;
    auto* compare = dyn_cast<ICmpInst>(branch->getCondition());
    if (compare == nullptr || !compare->getOperand(0)->getType()->isIntegerTy(32)) return std::nullopt;
    BasicBlock* pass = branch->getSuccessor(0);
    BasicBlock* skip = branch->getSuccessor(1);
    CmpInst::Predicate predicate = compare->getPredicate();
    if (!returns_at_once(*skip)) {
        std::swap(pass, skip);
        predicate = CmpInst::getInversePredicate(predicate);
    }
    if (pass == skip || !returns_at_once(*skip)) return std::nullopt;
    Value* index = compare->getOperand(0);
    Value* limit = compare->getOperand(1);
    if (predicate == CmpInst::ICMP_SGT || predicate == CmpInst::ICMP_UGT) {
        std::swap(index, limit);
        predicate = CmpInst::getSwappedPredicate(predicate);
    }
    if (predicate != CmpInst::ICMP_SLT && predicate != CmpInst::ICMP_ULT) return std::nullopt;
    Value* x = regions.getArg(p_thread_x);
    Value* offset = nullptr;
    if (index == x) {
        offset = ConstantInt::get(index->getType(), 0);
    } else if (auto* add = dyn_cast<BinaryOperator>(index); add && add->getOpcode() == Instruction::Add) {
        if (add->getOperand(1) == x) offset = add->getOperand(0);
        if (add->getOperand(0) == x) offset = add->getOperand(1);
    }
    if (offset == nullptr || !is_uniform(offset) || !is_uniform(limit)) return std::nullopt;
    BranchInst::Create(pass, branch);
    branch->eraseFromParent();
    if (pred_empty(skip)) skip->eraseFromParent();
    return thread_guard{predicate == CmpInst::ICMP_SLT, offset, limit};
}

}  // namespace qircu_compiler
