// Indices that a kernel takes as the unsigned difference of two 32-bit
// values under a guard that the difference does not wrap (`t >= offset ?
// a[t - offset] : 0`): widened before the subtraction, so that the loop
// vectorizer sees the address step with the thread index. Taken modulo 2^32,
// the difference would need a check at run time that it never wraps, which
// fails for every nest whose first threads the guard leaves out.
#include "kernel_compiler.hpp"

#include <llvm/Analysis/ValueTracking.h>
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
    const DataLayout& layout = block->getModule()->getDataLayout();
    for (DomTreeNode* node = dominators.getNode(block); node != nullptr; node = node->getIDom()) {
        auto* branch = dyn_cast<BranchInst>(node->getBlock()->getTerminator());
        if (branch == nullptr || !branch->isConditional()) continue;
        for (unsigned way = 0; way < 2; ++way)
            if (dominators.dominates(BasicBlockEdge(branch->getParent(), branch->getSuccessor(way)), block) &&
                isImpliedCondition(branch->getCondition(), ICmpInst::ICMP_UGE, high, low, layout, way == 0) == true)
                return true;
    }
    return false;
}

}  // namespace

void widen_guarded_indices(Function& function) {
    DominatorTree dominators(function);
    struct difference {
        ZExtInst* widened;
        Value* high;
        Value* low;
    };
    SmallVector<difference, 8> found;
    for (Instruction& instruction : instructions(function)) {
        auto* widened = dyn_cast<ZExtInst>(&instruction);
        if (widened == nullptr || !widened->getType()->isIntegerTy(64)) continue;
        Value* high = nullptr;
        Value* low = nullptr;
        const APInt* constant = nullptr;
        if (!widened->getOperand(0)->getType()->isIntegerTy(32)) continue;
        // t - k, or t + (-k) as InstCombine writes it for a constant k.
        if (match(widened->getOperand(0), m_Add(m_Value(high), m_APInt(constant))) && constant->isNegative() &&
            !constant->isMinSignedValue())
            low = ConstantInt::get(high->getType(), -*constant);
        else if (!match(widened->getOperand(0), m_Sub(m_Value(high), m_Value(low))))
            continue;
        if (guarded_not_below(dominators, widened->getParent(), high, low)) found.push_back({widened, high, low});
    }
    for (const auto& [widened, high, low] : found) {
        IRBuilder<> builder(widened);
        Type* wide = widened->getType();
        widened->replaceAllUsesWith(builder.CreateSub(builder.CreateZExt(high, wide), builder.CreateZExt(low, wide)));
        widened->eraseFromParent();
    }
}

}  // namespace qircu_compiler
