// One device thread's body as a region function. The built-in indices become
// parameters; each barrier ends a region: the thread stores what it needs
// after the barrier into its slots (per-thread fields of one block-wide
// buffer, laid out field by field so that consecutive threads touch
// consecutive addresses) and returns the barrier's number; called again with
// that number plus one, the function resumes right after the barrier.
#include "kernel_compiler.hpp"

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/ADT/SmallBitVector.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Operator.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/Local.h>

using namespace llvm;

namespace qircu_compiler {

SmallVector<Value*, 8> slot_layout::offsets(IRBuilder<>& builder, Value* threads) const {
    Value* count = builder.CreateZExt(threads, builder.getInt64Ty());
    SmallVector<Value*, 8> result;
    Value* offset = builder.getInt64(0);
    for (uint64_t size : field_sizes) {
        result.push_back(offset);
        // Each field starts on a cache line, one line past the previous field's
        // end: fields of the same thread never sit a multiple of 4 KiB apart
        // for long, which would make their accesses alias in the load queue.
        Value* bytes = builder.CreateMul(count, builder.getInt64(size));
        Value* rounded = builder.CreateAnd(builder.CreateAdd(bytes, builder.getInt64(63)), builder.getInt64(~63ull));
        offset = builder.CreateAdd(offset, builder.CreateAdd(rounded, builder.getInt64(64)));
    }
    result.push_back(offset);
    return result;
}

namespace {

Function* create_region_function(Function& thread) {
    LLVMContext& context = thread.getContext();
    Type* i32 = Type::getInt32Ty(context);
    Type* pointer = PointerType::getUnqual(context);
    SmallVector<Type*, region_parameter_count> parameters(region_parameter_count, i32);
    parameters[p_context] = pointer;
    parameters[p_dynamic_shared] = pointer;
    parameters[p_slots] = pointer;
    parameters[p_uniform_cells] = pointer;
    parameters[p_stride_round] = Type::getInt64Ty(context);
    auto* type = FunctionType::get(i32, parameters, false);
    return Function::Create(type, GlobalValue::InternalLinkage, thread.getName() + ".qircu.regions",
                            thread.getParent());
}

unsigned first_parameter_of(builtin kind) {
    switch (kind) {
    case builtin::thread_index: return p_thread_x;
    case builtin::block_index: return p_block_index_x;
    case builtin::block_dim: return p_block_dim_x;
    case builtin::grid_dim: return p_grid_dim_x;
    }
    return p_thread_x;
}

// Loads of the built-ins become the parameters that hold them.
void replace_builtins(Function& regions) {
    SmallVector<IntrinsicInst*, 16> addresses;
    for (Instruction& instruction : instructions(regions))
        if (auto* intrinsic = dyn_cast<IntrinsicInst>(&instruction);
            intrinsic && intrinsic->getIntrinsicID() == Intrinsic::threadlocal_address)
            if (auto* global = dyn_cast<GlobalValue>(intrinsic->getArgOperand(0)); global && builtin_of(*global))
                addresses.push_back(intrinsic);
    const DataLayout& layout = regions.getParent()->getDataLayout();
    for (IntrinsicInst* address : addresses) {
        const unsigned first = first_parameter_of(*builtin_of(*cast<GlobalValue>(address->getArgOperand(0))));
        SmallVector<Instruction*, 8> dead;
        auto replace_load = [&](User* user, uint64_t offset) {
            auto* load = cast<LoadInst>(user);
            load->replaceAllUsesWith(regions.getArg(first + offset / 4));
            dead.push_back(load);
        };
        for (User* user : address->users()) {
            if (auto* gep = dyn_cast<GEPOperator>(user)) {
                APInt offset(64, 0);
                gep->accumulateConstantOffset(layout, offset);
                for (User* field_user : gep->users()) replace_load(field_user, offset.getZExtValue());
                if (auto* instruction = dyn_cast<Instruction>(gep)) dead.push_back(instruction);
            } else {
                replace_load(user, 0);
            }
        }
        dead.push_back(address);
        for (Instruction* instruction : dead) instruction->eraseFromParent();
    }
    SmallVector<CallInst*, 4> shared;
    for (Instruction& instruction : instructions(regions))
        if (auto* call = dyn_cast<CallInst>(&instruction))
            if (call->getCalledFunction() && is_dynamic_shared_memory(*call->getCalledFunction()))
                shared.push_back(call);
    for (CallInst* call : shared) {
        call->replaceAllUsesWith(regions.getArg(p_dynamic_shared));
        call->eraseFromParent();
    }
}

// True when `value` is live on entry to one of `resumes` (the blocks right
// after a barrier): then it must outlive the region that defines it.
bool live_across_barrier(Instruction& value, const SmallPtrSetImpl<BasicBlock*>& resumes) {
    BasicBlock* home = value.getParent();
    SmallVector<BasicBlock*, 16> work;
    for (Use& use : value.uses()) {
        auto* user = cast<Instruction>(use.getUser());
        if (auto* phi = dyn_cast<PHINode>(user)) {
            BasicBlock* incoming = phi->getIncomingBlock(use);
            if (incoming != home) work.push_back(incoming);
        } else if (user->getParent() != home) {
            work.push_back(user->getParent());
        }
    }
    SmallPtrSet<BasicBlock*, 32> seen;
    while (!work.empty()) {
        BasicBlock* block = work.pop_back_val();
        if (!seen.insert(block).second) continue;
        if (resumes.contains(block)) return true;
        for (BasicBlock* predecessor : predecessors(block))
            if (predecessor != home) work.push_back(predecessor);
    }
    return false;
}

// Where the threads that run each region may stop: with every branch that
// still chooses between two boundaries (or a boundary and the return)
// block-uniform, all stop at the same one. A region that reaches both a
// return and a barrier otherwise lets some threads return while the others
// wait: then the block keeps where each thread stands.
void classify_exits(const SmallVectorImpl<BasicBlock*>& starts, const SmallVectorImpl<BasicBlock*>& resumes,
                    const uniformity& uniform, region_function& result) {
    DenseMap<const BasicBlock*, unsigned> boundary_of;
    for (unsigned i = 0; i < resumes.size(); ++i) boundary_of[resumes[i]] = i + 1;
    for (BasicBlock* start : starts) {
        // The boundaries each block of the region reaches (bit 0: the return).
        DenseMap<const BasicBlock*, SmallBitVector> reach;
        SmallVector<BasicBlock*, 32> order;
        SmallVector<BasicBlock*, 16> work{start};
        while (!work.empty()) {
            BasicBlock* block = work.pop_back_val();
            if (!reach.try_emplace(block, resumes.size() + 1).second) continue;
            order.push_back(block);
            if (isa<ReturnInst>(block->getTerminator())) reach[block].set(0);
            for (BasicBlock* successor : successors(block)) {
                if (auto found = boundary_of.find(successor); found != boundary_of.end())
                    reach[block].set(found->second);
                else
                    work.push_back(successor);
            }
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (BasicBlock* block : order)
                for (BasicBlock* successor : successors(block))
                    if (auto found = reach.find(successor); found != reach.end() && !boundary_of.count(successor)) {
                        SmallBitVector merged = reach[block] | found->second;
                        if (merged != reach[block]) {
                            reach[block] = merged;
                            changed = true;
                        }
                    }
        }
        bool together = true;
        for (BasicBlock* block : order) {
            if (reach[block].count() < 2) continue;
            const Instruction* terminator = block->getTerminator();
            const Value* condition = nullptr;
            if (const auto* branch = dyn_cast<BranchInst>(terminator); branch && branch->isConditional())
                condition = branch->getCondition();
            else if (const auto* choice = dyn_cast<SwitchInst>(terminator))
                condition = choice->getCondition();
            together &= (condition == nullptr && isa<BranchInst>(terminator)) ||
                        (condition != nullptr && uniform.is_uniform(condition));
        }
        const SmallBitVector& all = reach[start];
        result.uniform_exits.push_back(together);
        result.early_exit |= !together && all.test(0) && all.count() > 1;
    }
}

// Moves before `end` what depends on nothing but the parameters, constants
// and the launch's arguments, and cannot trap: recomputed on each entry, it
// never needs a slot.
void hoist_parameter_expressions(Function& regions, Instruction* end) {
    SmallPtrSet<const Instruction*, 32> hoisted;
    auto available = [&](const Value* operand) {
        if (const auto* argument = dyn_cast<Argument>(operand)) {
            // What changes from region to region must be read where it is used.
            const unsigned n = argument->getArgNo();
            return n != p_region && n != p_barrier_count && n != p_live_threads;
        }
        if (isa<Constant>(operand)) return true;
        const auto* instruction = dyn_cast<Instruction>(operand);
        return instruction != nullptr && hoisted.contains(instruction);
    };
    auto pure = [](const Instruction& instruction) {
        // Shared memory's address: one CPU thread runs the whole block.
        if (const auto* intrinsic = dyn_cast<IntrinsicInst>(&instruction))
            return intrinsic->getIntrinsicID() == Intrinsic::threadlocal_address;
        if (const auto* load = dyn_cast<LoadInst>(&instruction)) {
            const auto* base = dyn_cast<Argument>(getUnderlyingObject(load->getPointerOperand(), 0));
            return !load->isVolatile() && base != nullptr && base->getArgNo() == p_context;
        }
        if (const auto* binary = dyn_cast<BinaryOperator>(&instruction)) {
            if (!binary->isIntDivRem()) return true;
            const auto* divisor = dyn_cast<ConstantInt>(binary->getOperand(1));
            return divisor != nullptr && !divisor->isZero() && !divisor->isMinusOne();
        }
        // The address of a thread-local (shared memory) is the CPU thread's, the same in every region.
        if (const auto* intrinsic = dyn_cast<IntrinsicInst>(&instruction))
            return intrinsic->getIntrinsicID() == Intrinsic::threadlocal_address;
        return isa<CastInst>(instruction) || isa<GetElementPtrInst>(instruction) || isa<CmpInst>(instruction) ||
               isa<SelectInst>(instruction);
    };
    ReversePostOrderTraversal<Function*> order(&regions);
    SmallVector<Instruction*, 64> moving;
    for (BasicBlock* block : order) {
        if (block == end->getParent()) continue;
        for (Instruction& instruction : *block)
            if (pure(instruction) && all_of(instruction.operands(), available)) {
                hoisted.insert(&instruction);
                moving.push_back(&instruction);
            }
    }
    for (Instruction* instruction : moving) {
        instruction->moveBefore(end);
        instruction->dropPoisonGeneratingAnnotations();
    }
}

// The barrier's result after it: the count, and or or of the predicates of
// the threads still running, which the block function passes in.
Value* barrier_result(IRBuilder<>& builder, Function& regions, barrier_kind kind) {
    Value* count = regions.getArg(p_barrier_count);
    switch (kind) {
    case barrier_kind::sync:
    case barrier_kind::stride:
    case barrier_kind::warp: return builder.getInt32(0);
    case barrier_kind::count: return builder.CreateAdd(count, builder.getInt32(0));
    case barrier_kind::all:
        return builder.CreateZExt(builder.CreateICmpEQ(count, regions.getArg(p_live_threads)), builder.getInt32Ty());
    case barrier_kind::any: return builder.CreateZExt(builder.CreateICmpNE(count, builder.getInt32(0)), builder.getInt32Ty());
    }
    return builder.getInt32(0);
}

// Each uniform value stays in the thread's own frame within a region: it is
// read on entry from the block's cell, and written back at each boundary
// (every thread there holds the same value); the block function carries the
// written cells over to the next region's entry.
void keep_uniform_values(Function& regions, region_function& result, const SmallPtrSetImpl<const Value*>& cells,
                         const SmallVectorImpl<CallInst*>& barriers, Instruction* entry) {
    if (cells.empty()) return;
    SmallVector<AllocaInst*, 8> homes;
    SmallVector<Type*, 16> fields;
    for (Instruction& instruction : regions.getEntryBlock())
        if (auto* alloca = dyn_cast<AllocaInst>(&instruction); alloca && cells.contains(alloca)) {
            homes.push_back(alloca);
            fields.push_back(alloca->getAllocatedType());
        }
    fields.append(fields.begin(), fields.end());
    result.uniform_cells = StructType::get(regions.getContext(), fields);
    Value* base = regions.getArg(p_uniform_cells);
    const unsigned count = homes.size();
    IRBuilder<> builder(entry);
    for (unsigned i = 0; i < count; ++i) {
        Type* type = homes[i]->getAllocatedType();
        builder.CreateStore(builder.CreateLoad(type, builder.CreateStructGEP(result.uniform_cells, base, i)), homes[i]);
    }
    for (CallInst* barrier : barriers) {
        builder.SetInsertPoint(barrier);
        for (unsigned i = 0; i < count; ++i) {
            Type* type = homes[i]->getAllocatedType();
            builder.CreateStore(builder.CreateLoad(type, homes[i]),
                                builder.CreateStructGEP(result.uniform_cells, base, count + i));
        }
    }
}

// The address of a thread's own element of slot field `base`.
Value* slot_of(IRBuilder<>& builder, Function& regions, Value* base, uint64_t size) {
    Value* thread = builder.CreateZExt(regions.getArg(p_linear_thread), builder.getInt64Ty());
    return builder.CreateGEP(builder.getInt8Ty(), base, builder.CreateMul(thread, builder.getInt64(size)));
}

void split_at_barriers(Function& regions, region_function& result, SmallVectorImpl<CallInst*>& barriers,
                       const uniformity& uniform) {
    LLVMContext& context = regions.getContext();
    const DataLayout& data_layout = regions.getParent()->getDataLayout();
    SmallVector<BasicBlock*, 8> resume_blocks;
    SmallPtrSet<BasicBlock*, 8> resumes;
    // What a warp operation receives is read from its slot once the block
    // has exchanged the lanes' values; until the slots exist, a placeholder.
    SmallVector<Instruction*, 8> received(barriers.size(), nullptr);
    for (unsigned i = 0; i < barriers.size(); ++i) {
        CallInst* barrier = barriers[i];
        const bool warp = i >= result.barrier_count && i < result.barrier_count + result.warp_count;
        const auto kind = warp ? barrier_kind::warp
                               : static_cast<barrier_kind>(cast<ConstantInt>(barrier->getArgOperand(0))->getZExtValue());
        result.barrier_kinds.push_back(kind);
        BasicBlock* resume = SplitBlock(barrier->getParent(), barrier->getNextNode());
        IRBuilder<> builder(&*resume->getFirstInsertionPt());
        if (warp) {
            received[i] = cast<Instruction>(builder.CreateFreeze(PoisonValue::get(barrier->getType())));
            barrier->replaceAllUsesWith(received[i]);
        } else {
            barrier->replaceAllUsesWith(barrier_result(builder, regions, kind));
        }
        resume_blocks.push_back(resume);
        resumes.insert(resume);
    }
    SmallVector<BasicBlock*, 8> starts{&regions.getEntryBlock()};
    starts.append(resume_blocks.begin(), resume_blocks.end());
    classify_exits(starts, resume_blocks, uniform, result);

    // The dispatch block comes first and reaches every region: what is
    // computed there from the parameters and the launch's arguments serves
    // every region without going through the slots.
    BasicBlock* body_entry = &regions.getEntryBlock();
    BasicBlock* dispatch = BasicBlock::Create(context, "dispatch", &regions, body_entry);
    IRBuilder<> builder(dispatch);
    BranchInst* to_body = builder.CreateBr(body_entry);
    hoist_parameter_expressions(regions, to_body);
    builder.SetInsertPoint(to_body);

    // Values that a later region reads go through memory, then all of the
    // thread's memory moves into its slots, but for the uniform values, which
    // the block keeps once where all its threads meet at every boundary (a
    // warp operation or a stride point lets some run ahead of others).
    const bool threads_meet = barriers.size() == result.barrier_count;
    SmallPtrSet<const Value*, 8> uniform_allocas;
    for (bool demoted = true; demoted;) {
        SmallVector<Instruction*, 32> crossing;
        for (Instruction& instruction : instructions(regions))
            if (instruction.getParent() != dispatch && !isa<AllocaInst>(instruction) &&
                !instruction.getType()->isVoidTy() && live_across_barrier(instruction, resumes))
                crossing.push_back(&instruction);
        demoted = !crossing.empty();
        for (Instruction* value : crossing) {
            // A phi keeps its place: its value is stored once where it is
            // taken, not on each edge into it (which would leave a load that
            // crosses in turn, and a second slot).
            const bool alike = threads_meet && uniform.is_uniform(value);
            AllocaInst* home = DemoteRegToStack(*value);
            if (alike) uniform_allocas.insert(home);
        }
    }
    keep_uniform_values(regions, result, uniform_allocas, barriers, to_body);

    SmallVector<AllocaInst*, 16> allocas;
    for (Instruction& instruction : instructions(regions))
        if (auto* alloca = dyn_cast<AllocaInst>(&instruction); alloca && !uniform_allocas.contains(alloca))
            allocas.push_back(alloca);
    const uint64_t exchange = result.warp_count > 0 ? 1 : 0;
    const uint64_t narrow = any_of(result.warp_sites, [](const warp_site& site) { return site.narrow; }) ? 1 : 0;
    result.layout.field_sizes = {4, 4, 8 * exchange, 4 * exchange, 4 * exchange, 4 * exchange, 8 * exchange,
                                 4 * narrow, 4 * narrow};
    for (AllocaInst* alloca : allocas) {
        const uint64_t alignment = std::max<uint64_t>(alloca->getAlign().value(), 4);
        result.layout.field_sizes.push_back(alignTo(alloca->getAllocationSize(data_layout)->getFixedValue(), alignment));
    }
    const SmallVector<Value*, 8> offsets = result.layout.offsets(builder, regions.getArg(p_threads));
    Value* slots = regions.getArg(p_slots);
    auto field_base = [&](unsigned field) { return builder.CreateGEP(builder.getInt8Ty(), slots, offsets[field]); };
    Value* predicate_base = field_base(predicate_field);
    for (unsigned i = 0; i < allocas.size(); ++i) {
        AllocaInst* alloca = allocas[i];
        const unsigned field = first_variable_field + i;
        Value* slot = slot_of(builder, regions, field_base(field), result.layout.field_sizes[field]);
        for (User* user : make_early_inc_range(alloca->users()))
            if (auto* intrinsic = dyn_cast<IntrinsicInst>(user); intrinsic && intrinsic->isLifetimeStartOrEnd())
                intrinsic->eraseFromParent();
        alloca->replaceAllUsesWith(slot);
        alloca->eraseFromParent();
    }
    Value* predicate_slot = slot_of(builder, regions, predicate_base, 4);
    Value* exchange_slots[warp_narrow_received_field + 1] = {};
    if (result.warp_count > 0)
        for (unsigned field = warp_value_field; field <= warp_narrow_received_field; ++field)
            exchange_slots[field] = slot_of(builder, regions, field_base(field), result.layout.field_sizes[field]);
    auto site_of = [&](unsigned boundary) -> const warp_site& { return result.warp_sites[boundary - result.barrier_count]; };
    for (unsigned i = 0; i < received.size(); ++i) {
        Instruction* placeholder = received[i];
        if (placeholder == nullptr) continue;
        IRBuilder<> at(placeholder);
        Value* value = site_of(i).narrow
                           ? at.CreateZExt(at.CreateLoad(at.getInt32Ty(), exchange_slots[warp_narrow_received_field]),
                                           placeholder->getType())
                           : at.CreateLoad(placeholder->getType(), exchange_slots[warp_received_field]);
        placeholder->replaceAllUsesWith(value);
        placeholder->eraseFromParent();
    }

    for (unsigned i = 0; i < barriers.size(); ++i) {
        CallInst* barrier = barriers[i];
        BasicBlock* block = barrier->getParent();
        block->getTerminator()->eraseFromParent();
        IRBuilder<> at_end(block);
        const barrier_kind kind = result.barrier_kinds[i];
        if (kind == barrier_kind::warp) {
            // What is constant at the site the exchange knows without a slot.
            const warp_site& site = site_of(i);
            Value* value = barrier->getArgOperand(2);
            if (site.narrow)
                at_end.CreateStore(at_end.CreateTrunc(value, at_end.getInt32Ty()), exchange_slots[warp_narrow_value_field]);
            else
                at_end.CreateStore(value, exchange_slots[warp_value_field]);
            const std::optional<uint32_t>* constants[] = {&site.mask, &site.parameter, &site.width};
            const unsigned fields[] = {warp_mask_field, warp_parameter_field, warp_width_field};
            for (unsigned k = 0; k < 3; ++k)
                if (!site.in_block || !*constants[k])
                    at_end.CreateStore(barrier->getArgOperand(k == 0 ? 1 : k + 2), exchange_slots[fields[k]]);
        } else if (kind != barrier_kind::sync && kind != barrier_kind::stride) {
            at_end.CreateStore(at_end.CreateZExtOrTrunc(barrier->getArgOperand(1), at_end.getInt32Ty()), predicate_slot);
        }
        at_end.CreateRet(at_end.getInt32(i));
        barrier->eraseFromParent();
    }
    to_body->eraseFromParent();
    builder.SetInsertPoint(dispatch);
    SwitchInst* to_region = builder.CreateSwitch(regions.getArg(p_region), body_entry, resume_blocks.size());
    for (unsigned i = 0; i < resume_blocks.size(); ++i) to_region->addCase(builder.getInt32(i + 1), resume_blocks[i]);
}

// Every access of the thread's memory may run in any order against the other
// threads' between barriers, except the lowered shared atomics and, without
// barriers, the function's own stack (one frame serves every thread once
// inlined into the block's loops).
void mark_parallel_accesses(Function& regions, region_function& result, const SmallPtrSetImpl<Instruction*>& serial) {
    result.access_group = MDNode::getDistinct(regions.getContext(), {});
    for (Instruction& instruction : instructions(regions)) {
        if (!instruction.mayReadOrWriteMemory() || serial.contains(&instruction) || isa<FenceInst>(instruction))
            continue;
        const Value* pointer = getLoadStorePointerOperand(&instruction);
        if (pointer != nullptr && isa<AllocaInst>(getUnderlyingObject(pointer, 0))) continue;
        instruction.setMetadata(LLVMContext::MD_access_group, result.access_group);
    }
}

}  // namespace

region_function build_region_function(Function& thread, const thread_body& body,
                                      SmallPtrSetImpl<Instruction*>& serial) {
    region_function result;
    Function* regions = create_region_function(thread);
    ValueToValueMapTy map;
    map[thread.getArg(0)] = regions->getArg(p_context);
    SmallVector<ReturnInst*, 4> returns;
    CloneFunctionInto(regions, &thread, map, CloneFunctionChangeType::LocalChangesOnly, returns);
    regions->setLinkage(GlobalValue::InternalLinkage);
    regions->setVisibility(GlobalValue::DefaultVisibility);
    regions->setComdat(nullptr);
    regions->addFnAttr(Attribute::AlwaysInline);
    regions->removeFnAttr(Attribute::NoInline);
    for (ReturnInst* ret : returns)
        ReplaceInstWithInst(ret, ReturnInst::Create(regions->getContext(),
                                                    ConstantInt::getSigned(Type::getInt32Ty(regions->getContext()), -1)));
    SmallVector<CallInst*, 8> barriers;
    for (CallInst* barrier : body.barriers) barriers.push_back(cast<CallInst>(map[barrier]));
    result.barrier_count = barriers.size();
    for (CallInst* operation : body.warp_operations) {
        auto* copy = cast<CallInst>(map[operation]);
        barriers.push_back(copy);
        result.warp_sites.push_back(describe_warp_site(*copy));
    }
    result.warp_count = body.warp_operations.size();

    replace_builtins(*regions);
    lower_shared_atomics(*regions, serial, thread.hasFnAttribute(Attribute::SanitizeThread));
    result.strides_by_round = add_stride_points(*regions, barriers, result.prefetches, result.bounds);
    if (!barriers.empty()) split_at_barriers(*regions, result, barriers, analyse_uniformity(*regions));
    mark_parallel_accesses(*regions, result, serial);
    if (Function* point = regions->getParent()->getFunction(stride_point_function); point && point->use_empty())
        point->eraseFromParent();
    result.function = regions;
    return result;
}

}  // namespace qircu_compiler
