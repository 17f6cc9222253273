// Indices that a kernel takes as the unsigned difference of two 32-bit
// values under a guard that the difference does not wrap (`t >= offset ?
// a[t - offset] : 0`): widened before the subtraction, so that the loop
// vectorizer sees the address step with the thread index. Taken modulo 2^32,
// the difference would need a check at run time that it never wraps, which
// fails for every nest whose first threads the guard leaves out.
#include "kernel_compiler.hpp"

#include <llvm/IR/Dominators.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/PatternMatch.h>

using namespace llvm;
using namespace llvm::PatternMatch;

namespace qircu_compiler {
namespace {

// Whether `block` runs only where `high >= low` as unsigned values, by a
// branch that dominates it.
bool guarded_not_below(const DominatorTree& dominators, BasicBlock* block, Value* high, Value* low) {
    for (DomTreeNode* node = dominators.getNode(block); node != nullptr; node = node->getIDom()) {
        auto* branch = dyn_cast<BranchInst>(node->getBlock()->getTerminator());
        if (branch == nullptr || !branch->isConditional()) continue;
        ICmpInst::Predicate predicate;
        Value* left = nullptr;
        Value* right = nullptr;
        if (!match(branch->getCondition(), m_ICmp(predicate, m_Value(left), m_Value(right)))) continue;
        if (left == low && right == high) {
            predicate = ICmpInst::getSwappedPredicate(predicate);
            std::swap(left, right);
        }
        if (left != high || right != low) continue;
        // The edge on which high >= low holds.
        unsigned holds = 2;
        if (predicate == ICmpInst::ICMP_UGE || predicate == ICmpInst::ICMP_UGT) holds = 0;
        if (predicate == ICmpInst::ICMP_ULT || predicate == ICmpInst::ICMP_ULE) holds = 1;
        if (holds == 2) continue;
        if (dominators.dominates(BasicBlockEdge(branch->getParent(), branch->getSuccessor(holds)), block)) return true;
    }
    return false;
}

}  // namespace

void widen_guarded_indices(Function& function) {
    DominatorTree dominators(function);
    SmallVector<std::pair<ZExtInst*, BinaryOperator*>, 8> found;
    for (Instruction& instruction : instructions(function)) {
        auto* widened = dyn_cast<ZExtInst>(&instruction);
        if (widened == nullptr || !widened->getType()->isIntegerTy(64)) continue;
        auto* difference = dyn_cast<BinaryOperator>(widened->getOperand(0));
        if (difference == nullptr || difference->getOpcode() != Instruction::Sub || !difference->getType()->isIntegerTy(32))
            continue;
        if (guarded_not_below(dominators, widened->getParent(), difference->getOperand(0), difference->getOperand(1)))
            found.emplace_back(widened, difference);
    }
    for (auto [widened, difference] : found) {
        IRBuilder<> builder(widened);
        Value* high = builder.CreateZExt(difference->getOperand(0), widened->getType());
        Value* low = builder.CreateZExt(difference->getOperand(1), widened->getType());
        widened->replaceAllUsesWith(builder.CreateSub(high, low));
        widened->eraseFromParent();
    }
}

}  // namespace qircu_compiler
