// Grid-stride loops (for (i = start; i < n; i += blockDim.x * gridDim.x)):
// each iteration of a thread ends at a stride point, where it gives way to
// the block's other threads, so that the block runs the loop round by round
// and consecutive threads touch consecutive addresses. Each thread's own
// iterations keep their order.
//
// Where every thread enters the loop in the same nest, the threads still in
// it have all made the same number of iterations: the block passes that
// round number in, and the index is recomputed from it (start + round *
// stride, wrapping as the additions do) instead of kept in a slot. The
// vectorizer then sees the threads' accesses as consecutive, not gathered.
#include "kernel_compiler.hpp"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Dominators.h>

#include <cstdint>
#include <optional>

using namespace llvm;

namespace qircu_compiler {
namespace {

// Arithmetic that can be computed again anywhere: no memory, no trap.
bool is_pure_arithmetic(const Instruction& instruction) {
    if (const auto* binary = dyn_cast<BinaryOperator>(&instruction)) {
        if (!binary->isIntDivRem()) return true;
        const auto* divisor = dyn_cast<ConstantInt>(binary->getOperand(1));
        return divisor != nullptr && !divisor->isZero() && !divisor->isMinusOne();
    }
    return isa<CastInst>(instruction) || isa<GetElementPtrInst>(instruction) || isa<CmpInst>(instruction) ||
           isa<SelectInst>(instruction);
}

// Whether `value`, as the iteration that ends at a stride point leaves it,
// can be computed again right after the point from the recomputed indices
// (the keys of `rebuilt`): pure arithmetic of them and of values from
// outside the loop.
bool rebuildable(Value* value, const DenseMap<Value*, Value*>& rebuilt, const Loop& loop, unsigned depth = 0) {
    if (rebuilt.count(value) != 0) return true;
    auto* instruction = dyn_cast<Instruction>(value);
    if (instruction == nullptr || !loop.contains(instruction)) return true;
    if (depth > 16 || isa<PHINode>(instruction) || !is_pure_arithmetic(*instruction)) return false;
    return all_of(instruction->operands(),
                  [&](const Use& operand) { return rebuildable(operand.get(), rebuilt, loop, depth + 1); });
}

// The copy of a rebuildable value, made at the builder's point.
Value* rebuild(Value* value, IRBuilder<>& builder, DenseMap<Value*, Value*>& rebuilt, const Loop& loop) {
    if (auto found = rebuilt.find(value); found != rebuilt.end()) return found->second;
    auto* instruction = dyn_cast<Instruction>(value);
    if (instruction == nullptr || !loop.contains(instruction)) return value;
    Instruction* copy = instruction->clone();
    for (Use& operand : copy->operands()) operand.set(rebuild(operand.get(), builder, rebuilt, loop));
    builder.Insert(copy);
    rebuilt[value] = copy;
    return copy;
}

// Whether every thread that reaches `loop` does so in the same nest: every
// path to it starts at the entry or at a block barrier, where all the
// block's live threads stand together, and passes no warp operation (warps
// may stand at different ones) nor another stride loop (a thread may leave
// it rounds before another). `last_boundary` tells of each block with
// boundaries whether the last of them is a block barrier.
bool entered_together(const Loop& loop, const SmallPtrSetImpl<const BasicBlock*>& strided,
                      const DenseMap<const BasicBlock*, bool>& last_boundary) {
    SmallVector<const BasicBlock*, 16> work;
    for (const BasicBlock* predecessor : predecessors(loop.getHeader()))
        if (!loop.contains(predecessor)) work.push_back(predecessor);
    SmallPtrSet<const BasicBlock*, 32> seen;
    while (!work.empty()) {
        const BasicBlock* block = work.pop_back_val();
        if (!seen.insert(block).second) continue;
        if (strided.contains(block)) return false;
        if (auto found = last_boundary.find(block); found != last_boundary.end()) {
            if (!found->second) return false;
            continue;
        }
        for (const BasicBlock* predecessor : predecessors(block)) work.push_back(predecessor);
    }
    return true;
}

// The index of a strided loop: a header phi stepped by a loop-invariant,
// block-uniform amount that is not a constant; its step, or null.
BinaryOperator* stride_step(PHINode& phi, const Loop& loop) {
    auto* step = dyn_cast<BinaryOperator>(phi.getIncomingValueForBlock(loop.getLoopLatch()));
    if (step == nullptr || step->getOpcode() != Instruction::Add) return nullptr;
    if (step->getOperand(0) != &phi && step->getOperand(1) != &phi) return nullptr;
    Value* stride = step->getOperand(0) == &phi ? step->getOperand(1) : step->getOperand(0);
    if (isa<Constant>(stride) || !is_uniform(stride)) return nullptr;
    return step;
}

// Whether a block-uniform value can be computed where the block fetches
// ahead, where the thread may never have computed it: nothing that traps.
bool computable_anywhere(const Value* value, unsigned depth = 0) {
    const auto* instruction = dyn_cast<Instruction>(value);
    if (instruction == nullptr || isa<LoadInst>(instruction)) return true;
    if (depth > 16 || !is_pure_arithmetic(*instruction)) return false;
    return all_of(instruction->operands(), [&](const Use& operand) { return computable_anywhere(operand.get(), depth + 1); });
}

// The uniform side of `add`, a sum of `x` and a block-uniform value; null
// where it is not one.
Value* beside(Value* value, Value* x) {
    auto* add = dyn_cast<BinaryOperator>(value);
    if (add == nullptr || add->getOpcode() != Instruction::Add) return nullptr;
    Value* other = add->getOperand(1) == x ? add->getOperand(0) : add->getOperand(0) == x ? add->getOperand(1) : nullptr;
    return other != nullptr && is_uniform(other) ? other : nullptr;
}

// Where consecutive threads start at consecutive indices, start = offset +
// threadIdx.x and the stride is the block's: the offset, which the block can
// compute; null otherwise. A start (c + threadIdx.x) + b, as a base added to
// blockIdx.x * blockDim.x + threadIdx.x leaves it, is regrouped (the same
// bits) into (c + b) + threadIdx.x.
Value* thread_offset(PHINode& index, Value*& start, Value* stride, Function& regions) {
    Value* x = regions.getArg(p_thread_x);
    Value* offset = start == x ? ConstantInt::get(start->getType(), 0) : beside(start, x);
    auto* add = dyn_cast<BinaryOperator>(start);
    if (offset == nullptr && add != nullptr && add->getOpcode() == Instruction::Add) {
        for (unsigned side = 0; side < 2 && offset == nullptr; ++side) {
            Value* base = add->getOperand(1 - side);
            Value* part = beside(add->getOperand(side), x);
            if (part == nullptr || !is_uniform(base)) continue;
            IRBuilder<> builder(add);
            offset = builder.CreateAdd(part, base);
            Value* regrouped = builder.CreateAdd(offset, x);
            index.replaceUsesOfWith(start, regrouped);
            start = regrouped;
        }
    }
    if (offset == nullptr || !is_uniform(offset) || !is_uniform(stride) || !computable_anywhere(offset) ||
        !computable_anywhere(stride))
        return nullptr;
    return offset;
}

// The loads of `loop` at base[index] where consecutive threads start at
// consecutive indices (offset + threadIdx.x): the block fetches their next
// rounds ahead of the nests.
void note_prefetches(Loop& loop, PHINode& index, Value* offset, Value* stride, unsigned point,
                     SmallVectorImpl<stride_prefetch>& prefetches) {
    for (BasicBlock* block : loop.blocks())
        for (Instruction& instruction : *block) {
            auto* load = dyn_cast<LoadInst>(&instruction);
            auto* element = load ? dyn_cast<GetElementPtrInst>(load->getPointerOperand()) : nullptr;
            if (element == nullptr || element->getNumIndices() != 1 || !is_uniform(element->getPointerOperand()) ||
                !computable_anywhere(element->getPointerOperand()))
                continue;
            auto* widened = dyn_cast<CastInst>(element->getOperand(1));
            if (widened == nullptr || widened->getOperand(0) != &index || !isa<SExtInst, ZExtInst>(widened)) continue;
            prefetches.push_back({point, element->getPointerOperand(), element->getSourceElementType(), offset, stride,
                                  isa<SExtInst>(widened)});
        }
}

// A comparison of a recomputed index with a block-uniform limit within the
// latch's condition (which may join it to other exits: and, or, not, select):
// the test and its bound, which says when it is true.
struct index_test {
    ICmpInst* test;
    stride_bound bound;
    bool true_below;  // the test holds where the index is below the limit (or at it, inclusive)
};

std::optional<index_test> find_index_test(Value* condition, const DenseMap<Value*, std::pair<Value*, Value*>>& indexed,
                                          unsigned point, unsigned depth = 0) {
    auto* instruction = dyn_cast<Instruction>(condition);
    if (instruction == nullptr || !instruction->getType()->isIntegerTy(1) || depth > 8) return std::nullopt;
    if (auto* test = dyn_cast<ICmpInst>(instruction)) {
        ICmpInst::Predicate predicate = test->getPredicate();
        Value* index = test->getOperand(0);
        Value* limit = test->getOperand(1);
        if (indexed.count(index) == 0) {
            std::swap(index, limit);
            predicate = ICmpInst::getSwappedPredicate(predicate);
        }
        auto found = indexed.find(index);
        if (found == indexed.end() || !index->getType()->isIntegerTy(32) || !is_uniform(limit) ||
            !computable_anywhere(limit))
            return std::nullopt;
        const bool true_below = ICmpInst::isLT(predicate) || ICmpInst::isLE(predicate);
        if (!true_below) predicate = ICmpInst::getInversePredicate(predicate);
        if (!ICmpInst::isLT(predicate) && !ICmpInst::isLE(predicate)) return std::nullopt;
        return index_test{test,
                          {point, ICmpInst::isSigned(predicate), ICmpInst::isLE(predicate), found->second.first,
                           found->second.second, limit},
                          true_below};
    }
    if (!isa<BinaryOperator>(instruction) && !isa<SelectInst>(instruction)) return std::nullopt;
    if (auto* binary = dyn_cast<BinaryOperator>(instruction); binary && !binary->isBitwiseLogicOp()) return std::nullopt;
    for (Value* operand : instruction->operands())
        if (auto found = find_index_test(operand, indexed, point, depth + 1)) return found;
    return std::nullopt;
}

// The exit test after the point, `index < limit` or `index <= limit` of a
// 32-bit index at offset + threadIdx.x + round * stride (the block's offset,
// stride and limit), alone or among the loop's other exits: the block can
// tell from the round which threads pass it and which fail it, and does so
// through p_stride_passes, which decides the test for them.
void bound_exit_test(Loop& loop, const DenseMap<Value*, std::pair<Value*, Value*>>& indexed, unsigned point,
                     SmallVectorImpl<stride_bound>& bounds) {
    auto* branch = dyn_cast<BranchInst>(loop.getLoopLatch()->getTerminator());
    if (branch == nullptr || !branch->isConditional()) return;
    std::optional<index_test> found = find_index_test(branch->getCondition(), indexed, point);
    if (!found) return;
    bounds.push_back(found->bound);
    ICmpInst* test = found->test;
    IRBuilder<> builder(test->getNextNode());
    Value* told = loop.getHeader()->getParent()->getArg(p_stride_passes);
    Value* passes = builder.CreateICmpEQ(told, builder.getInt32(stride_passes));
    Value* fails = builder.CreateICmpEQ(told, builder.getInt32(stride_fails));
    auto* unless_failing = cast<Instruction>(builder.CreateSelect(fails, builder.getInt1(!found->true_below), test));
    Value* decided = builder.CreateSelect(passes, builder.getInt1(found->true_below), unless_failing);
    test->replaceUsesWithIf(decided, [&](Use& use) { return use.getUser() != unless_failing; });
}

// Rewrites the iteration that a stride point ends so that the next one
// starts from the round number: each stepped index becomes start + round *
// stride, and what the loop's exit test and header take from the old
// iteration is rebuilt from it where it can be.
bool recompute_from_round(Loop& loop, Argument& round, unsigned point, SmallVectorImpl<stride_prefetch>& prefetches,
                          SmallVectorImpl<stride_bound>& bounds) {
    BasicBlock* latch = loop.getLoopLatch();
    IRBuilder<> builder(latch->getTerminator());
    DenseMap<Value*, Value*> rebuilt;
    DenseMap<Value*, std::pair<Value*, Value*>> indexed;  // rebuilt index: offset, stride
    for (PHINode& phi : loop.getHeader()->phis()) {
        BinaryOperator* step = stride_step(phi, loop);
        if (step == nullptr || !phi.getType()->isIntegerTy() || phi.getNumIncomingValues() != 2) continue;
        Value* stride = step->getOperand(0) == &phi ? step->getOperand(1) : step->getOperand(0);
        if (auto* defined = dyn_cast<Instruction>(stride); defined && loop.contains(defined)) continue;
        Value* start = nullptr;
        for (unsigned i = 0; i < phi.getNumIncomingValues(); ++i)
            if (phi.getIncomingBlock(i) != latch) start = phi.getIncomingValue(i);
        Value* offset = thread_offset(phi, start, stride, *latch->getParent());
        Value* rounds = builder.CreateZExtOrTrunc(&round, phi.getType());
        rebuilt[step] = builder.CreateAdd(start, builder.CreateMul(rounds, stride));
        if (offset != nullptr) {
            note_prefetches(loop, phi, offset, stride, point, prefetches);
            indexed[rebuilt[step]] = {offset, stride};
        }
    }
    if (rebuilt.empty()) return false;
    Instruction* terminator = latch->getTerminator();
    for (Use& operand : terminator->operands())
        if (!isa<BasicBlock>(operand.get()) && rebuildable(operand.get(), rebuilt, loop))
            operand.set(rebuild(operand.get(), builder, rebuilt, loop));
    for (PHINode& phi : loop.getHeader()->phis()) {
        const int incoming = phi.getBasicBlockIndex(latch);
        if (rebuildable(phi.getIncomingValue(incoming), rebuilt, loop))
            phi.setIncomingValue(incoming, rebuild(phi.getIncomingValue(incoming), builder, rebuilt, loop));
    }
    bound_exit_test(loop, indexed, point, bounds);
    return true;
}

}  // namespace

stride_split split_by_exit_test(IRBuilder<>& builder, const stride_bound& bound, Value* round, Value* width,
                                function_ref<Value*(Value*)> uniform_here) {
    // The index is first + x for the round's first index. Below limit -
    // first (or through it) none wraps; above, those that do not wrap fail,
    // and the index wraps from x = top + 1 - first.
    Type* i64 = builder.getInt64Ty();
    Value* first = builder.CreateAdd(uniform_here(bound.offset),
                                     builder.CreateMul(builder.CreateTrunc(round, builder.getInt32Ty()), uniform_here(bound.stride)));
    auto widen = [&](Value* value) { return bound.is_signed ? builder.CreateSExt(value, i64) : builder.CreateZExt(value, i64); };
    Value* wide_first = widen(first);
    Value* wide_width = builder.CreateZExt(width, i64);
    Value* end = widen(uniform_here(bound.limit));
    if (bound.inclusive) end = builder.CreateAdd(end, builder.getInt64(1));
    auto clamp = [&](Value* value, Value* low) {
        Value* above = builder.CreateBinaryIntrinsic(Intrinsic::smax, value, low);
        return builder.CreateBinaryIntrinsic(Intrinsic::smin, above, wide_width);
    };
    Value* passing = clamp(builder.CreateSub(end, wide_first), builder.getInt64(0));
    const uint64_t top = bound.is_signed ? INT32_MAX : UINT32_MAX;
    Value* failing = clamp(builder.CreateSub(builder.getInt64(top + 1), wide_first), passing);
    return {builder.CreateTrunc(passing, builder.getInt32Ty()), builder.CreateTrunc(failing, builder.getInt32Ty())};
}

// Values that are the same for every thread of the block: the launch's
// arguments, the block's and grid's indices and shapes, and what is computed
// from them alone.
bool is_uniform(const Value* value, unsigned depth) {
    if (isa<Constant>(value)) return true;
    if (const auto* argument = dyn_cast<Argument>(value)) {
        const unsigned n = argument->getArgNo();
        return n == p_context || (n >= p_block_index_x && n < p_dynamic_shared);
    }
    const auto* instruction = dyn_cast<Instruction>(value);
    if (instruction == nullptr || depth > 16) return false;
    if (const auto* load = dyn_cast<LoadInst>(instruction)) {
        const Value* base = getUnderlyingObject(load->getPointerOperand(), 0);
        const auto* argument = dyn_cast<Argument>(base);
        return !load->isVolatile() && argument != nullptr && argument->getArgNo() == p_context;
    }
    if (!isa<BinaryOperator>(instruction) && !isa<CastInst>(instruction) && !isa<SelectInst>(instruction) &&
        !isa<CmpInst>(instruction))
        return false;
    for (const Value* operand : instruction->operands())
        if (!is_uniform(operand, depth + 1)) return false;
    return true;
}

unsigned add_stride_points(Function& regions, SmallVectorImpl<CallInst*>& boundaries,
                           SmallVectorImpl<stride_prefetch>& prefetches, SmallVectorImpl<stride_bound>& bounds) {
    DominatorTree dominators(regions);
    LoopInfo loops(dominators);
    Module& module = *regions.getParent();
    Type* i32 = Type::getInt32Ty(regions.getContext());
    FunctionCallee point = module.getOrInsertFunction(stride_point_function, FunctionType::get(i32, {i32, i32}, false));
    SmallPtrSet<const BasicBlock*, 16> boundary_blocks;
    for (CallInst* boundary : boundaries) boundary_blocks.insert(boundary->getParent());
    DenseMap<const BasicBlock*, bool> last_boundary;
    for (const BasicBlock* block : boundary_blocks)
        for (const Instruction& instruction : *block)
            if (const auto* call = dyn_cast<CallInst>(&instruction))
                if (const Function* callee = call->getCalledFunction();
                    callee && (is_block_barrier(*callee) || is_warp_collective(*callee)))
                    last_boundary[block] = is_block_barrier(*callee);
    SmallVector<Loop*, 4> strided;
    unsigned in_step = 0;
    SmallPtrSet<const BasicBlock*, 32> strided_blocks;
    for (Loop* loop : loops.getTopLevelLoops()) {
        if (loop->getLoopLatch() == nullptr) continue;
        bool has_boundary = false;
        for (BasicBlock* block : loop->blocks()) has_boundary |= boundary_blocks.contains(block);
        if (has_boundary) continue;
        bool stepped = false;
        for (PHINode& phi : loop->getHeader()->phis()) stepped |= stride_step(phi, *loop) != nullptr;
        if (!stepped) continue;
        strided.push_back(loop);
        strided_blocks.insert(loop->block_begin(), loop->block_end());
    }
    for (Loop* loop : strided) {
        SmallPtrSet<const BasicBlock*, 32> others(strided_blocks.begin(), strided_blocks.end());
        for (BasicBlock* block : loop->blocks()) others.erase(block);
        const bool together = entered_together(*loop, others, last_boundary);
        IRBuilder<> builder(loop->getLoopLatch()->getTerminator());
        const unsigned number = boundaries.size();
        boundaries.push_back(builder.CreateCall(point, {builder.getInt32(static_cast<int>(barrier_kind::stride)),
                                                        builder.getInt32(0)}));
        if (together && recompute_from_round(*loop, *regions.getArg(p_stride_round), number, prefetches, bounds)) ++in_step;
    }
    return in_step;
}

}  // namespace qircu_compiler
