// Which values of a region function are the same for every thread of the
// block that computes them (block-uniform), as a divergence analysis finds
// them: the thread index is the only source of difference besides memory;
// a branch on a divergent condition makes the phis where its paths meet
// divergent, and a divergent exit from a loop makes what the loop computes
// divergent, since threads leave it after different iterations.
#include "kernel_compiler.hpp"

#include <llvm/ADT/DepthFirstIterator.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>

using namespace llvm;

namespace qircu_compiler {
namespace {

bool is_thread_parameter(const Argument& argument) {
    const unsigned n = argument.getArgNo();
    return n == p_thread_x || n == p_thread_y || n == p_thread_z || n == p_linear_thread || n == p_stride_passes;
}

// What an instruction's own kind makes divergent whatever its operands:
// memory that threads may hold differently, and what the warp's lanes
// exchange. The barriers' results are the block's.
bool divergent_by_kind(const Instruction& instruction) {
    if (const auto* load = dyn_cast<LoadInst>(&instruction)) {
        const auto* base = dyn_cast<Argument>(getUnderlyingObject(load->getPointerOperand(), 0));
        return load->isVolatile() || base == nullptr || base->getArgNo() != p_context;
    }
    if (const auto* call = dyn_cast<CallInst>(&instruction)) {
        const Function* callee = call->getCalledFunction();
        if (const auto* intrinsic = dyn_cast<IntrinsicInst>(call);
            intrinsic && intrinsic->getIntrinsicID() == Intrinsic::threadlocal_address)
            return false;
        return !call->doesNotAccessMemory() && !(callee != nullptr && is_math_function(*callee));
    }
    return instruction.mayReadOrWriteMemory() || isa<AllocaInst>(instruction);
}

// A barrier's result (its count, and or or) is the block's, whatever each thread's predicate.
bool is_barrier(const Instruction& instruction) {
    const auto* call = dyn_cast<CallInst>(&instruction);
    return call != nullptr && call->getCalledFunction() != nullptr && is_block_barrier(*call->getCalledFunction());
}

struct divergence {
    Function& function;
    DominatorTree dominators;
    PostDominatorTree post_dominators;
    LoopInfo loops;
    SmallPtrSet<const Value*, 32> divergent;
    SmallPtrSet<const BasicBlock*, 16> branched;  // divergent terminators already followed

    explicit divergence(Function& function)
        : function(function), dominators(function), post_dominators(function), loops(dominators) {}

    bool operand_divergent(const Value* value) const {
        if (const auto* argument = dyn_cast<Argument>(value)) return is_thread_parameter(*argument);
        return divergent.contains(value);
    }

    // Where the paths of a divergent branch in `from` run apart until they
    // meet: the phis there and at the meeting point take divergent values.
    bool follow_branch(BasicBlock* from) {
        bool changed = false;
        BasicBlock* meeting = nullptr;
        if (DomTreeNode* node = post_dominators.getNode(from); node && node->getIDom())
            meeting = node->getIDom()->getBlock();
        SmallPtrSet<BasicBlock*, 32> seen;
        SmallVector<BasicBlock*, 16> work(succ_begin(from), succ_end(from));
        while (!work.empty()) {
            BasicBlock* block = work.pop_back_val();
            if (!seen.insert(block).second) continue;
            for (PHINode& phi : block->phis()) changed |= divergent.insert(&phi).second;
            if (block == meeting) continue;
            for (BasicBlock* successor : successors(block)) work.push_back(successor);
        }
        // A branch that leaves loops: threads leave after different iterations.
        Loop* inner = loops.getLoopFor(from);
        for (BasicBlock* successor : successors(from)) {
            Loop* left = nullptr;
            for (Loop* loop = inner; loop != nullptr && !loop->contains(successor); loop = loop->getParentLoop())
                left = loop;
            if (left == nullptr) continue;
            for (BasicBlock* block : left->blocks())
                for (Instruction& instruction : *block)
                    if (!instruction.getType()->isVoidTy()) changed |= divergent.insert(&instruction).second;
        }
        return changed;
    }

    void run() {
        for (bool changed = true; changed;) {
            changed = false;
            for (Instruction& instruction : instructions(function)) {
                if (!divergent.contains(&instruction) && !instruction.getType()->isVoidTy() && !is_barrier(instruction) &&
                    (divergent_by_kind(instruction) || any_of(instruction.operands(), [&](const Use& operand) {
                         return operand_divergent(operand.get());
                     })))
                    changed |= divergent.insert(&instruction).second;
                if (!instruction.isTerminator() || branched.contains(instruction.getParent())) continue;
                const Value* condition = nullptr;
                if (const auto* branch = dyn_cast<BranchInst>(&instruction); branch && branch->isConditional())
                    condition = branch->getCondition();
                else if (const auto* choice = dyn_cast<SwitchInst>(&instruction))
                    condition = choice->getCondition();
                if (condition != nullptr && operand_divergent(condition)) {
                    branched.insert(instruction.getParent());
                    changed |= follow_branch(instruction.getParent());
                }
            }
        }
    }
};

}  // namespace

uniformity analyse_uniformity(Function& regions) {
    divergence found(regions);
    found.run();
    uniformity result;
    for (Instruction& instruction : instructions(regions))
        if (!instruction.getType()->isVoidTy() && !found.divergent.contains(&instruction))
            result.uniform.insert(&instruction);
    for (Argument& argument : regions.args())
        if (!is_thread_parameter(argument)) result.uniform.insert(&argument);
    return result;
}

bool uniformity::is_uniform(const Value* value) const { return isa<Constant>(value) || uniform.contains(value); }

}  // namespace qircu_compiler
