// Shuffles, ballots and __syncwarp exchanged by the block function itself:
// after a nest, per warp, one loop over its lanes finds which stand at the
// operation (and which have returned), a second gives each of those what it
// receives. The results are those of the runtime's exchange
// (warp_lanes.hpp): lanes that returned or stand elsewhere take no part, a
// source lane outside the group gives the caller its own value, and a lane
// of a caller's mask that is live but elsewhere fails the block. Constant
// masks, offsets and widths are folded in; values of at most 32 bits move
// through 4-byte fields, so that the nests that publish them vectorise as
// wide as the rest of the kernel.
#include "kernel_compiler.hpp"

using namespace llvm;

namespace qircu_compiler {
namespace {

// The runtime's warp_kind values the block exchanges itself.
enum : int { kind_sync = 0, kind_shuffle = 1, kind_shuffle_up = 2, kind_shuffle_down = 3, kind_shuffle_xor = 4,
             kind_ballot = 5 };

struct exchange_builder {
    IRBuilder<>& builder;
    const warp_site& site;
    const warp_fields& fields;
    Function& block;
    Type* i32;
    Type* value_type;

    template <typename Body>
    void loop(Value* end, const char* name, Body body, MDNode* loop_id = nullptr) {
        emit_counted_loop(builder, block, end, name, loop_id, body);
    }

    AllocaInst* local(Type* type) {
        IRBuilder<> entry(&block.getEntryBlock(), block.getEntryBlock().begin());
        return entry.CreateAlloca(type);
    }

    // The lanes' reads of the values and their writes of what they receive
    // touch different fields: the receiving loop's lanes are independent.
    MDNode* lane_accesses = MDNode::getDistinct(block.getContext(), {});

    MDNode* parallel_loop_id() {
        LLVMContext& context = block.getContext();
        Metadata* parallel[] = {MDString::get(context, "llvm.loop.parallel_accesses"), lane_accesses};
        MDNode* id = MDNode::getDistinct(context, {nullptr, MDNode::get(context, parallel)});
        id->replaceOperandWith(0, id);
        return id;
    }

    template <typename Access>
    Access* independent(Access* access) {
        access->setMetadata(LLVMContext::MD_access_group, lane_accesses);
        return access;
    }

    Value* element(Type* type, Value* base, Value* thread) {
        return builder.CreateGEP(type, base, builder.CreateZExt(thread, builder.getInt64Ty()));
    }

    // A per-thread argument, or the site's constant.
    Value* argument(const std::optional<uint32_t>& constant, Value* base, Value* thread) {
        if (constant) return builder.getInt32(*constant);
        return independent(builder.CreateLoad(i32, element(i32, base, thread)));
    }

    // The lane whose value lane `lane` reads from a shuffle: itself where the
    // offset leaves its segment of `width` lanes (32 where the width is not
    // a power of two in [1, 32]).
    Value* source_lane(Value* lane, Value* parameter, Value* width) {
        Value* valid = builder.CreateAnd(builder.CreateICmpULT(builder.CreateSub(width, builder.getInt32(1)), builder.getInt32(32)),
                                         builder.CreateICmpEQ(builder.CreateAnd(width, builder.CreateSub(width, builder.getInt32(1))),
                                                              builder.getInt32(0)));
        Value* segment = builder.CreateSelect(valid, width, builder.getInt32(32));
        Value* below = builder.CreateSub(segment, builder.getInt32(1));
        Value* base = builder.CreateAnd(lane, builder.CreateNot(below));
        Value* offset = builder.CreateSub(lane, base);
        switch (site.kind) {
        case kind_shuffle: return builder.CreateAdd(base, builder.CreateAnd(parameter, below));
        case kind_shuffle_up:
            return builder.CreateSelect(builder.CreateICmpUGE(offset, parameter), builder.CreateSub(lane, parameter), lane);
        case kind_shuffle_down: {
            Value* inside = builder.CreateAnd(builder.CreateICmpULT(parameter, segment),
                                              builder.CreateICmpULT(builder.CreateAdd(offset, parameter), segment));
            return builder.CreateSelect(inside, builder.CreateAdd(lane, parameter), lane);
        }
        default: {
            // Lanes may read earlier segments, not later ones.
            Value* other = builder.CreateXor(lane, parameter);
            return builder.CreateSelect(builder.CreateICmpUGE(other, builder.CreateAdd(base, segment)), lane, other);
        }
        }
    }

    // The source lane's value where `moves`, the lane's own otherwise. Read
    // under a branch, at the thread's own index plus the distance to the
    // source, so that a constant offset reads consecutive values.
    Value* receive(Value* moves, Value* thread, Value* lane, Value* source) {
        LLVMContext& context = block.getContext();
        Value* own = independent(builder.CreateLoad(value_type, element(value_type, fields.values, thread)));
        BasicBlock* from = builder.GetInsertBlock();
        BasicBlock* reads = BasicBlock::Create(context, "reads_source", &block);
        BasicBlock* read = BasicBlock::Create(context, "source_read", &block);
        builder.CreateCondBr(moves, reads, read);
        builder.SetInsertPoint(reads);
        Value* distance = builder.CreateSExt(builder.CreateSub(source, lane), builder.getInt64Ty());
        Value* at = builder.CreateAdd(builder.CreateZExt(thread, builder.getInt64Ty()), distance);
        Value* other = independent(builder.CreateLoad(value_type, builder.CreateGEP(value_type, fields.values, at)));
        builder.CreateBr(read);
        builder.SetInsertPoint(read);
        PHINode* result = builder.CreatePHI(value_type, 2);
        result->addIncoming(other, reads);
        result->addIncoming(own, from);
        return result;
    }

    Value* build(unsigned operation, Value* threads) {
        LLVMContext& context = block.getContext();
        AllocaInst* present = local(i32);  // per warp: the lanes at the operation
        AllocaInst* live = local(i32);     // ... those that have not returned
        AllocaInst* voted = local(i32);    // ... those at it whose value is not zero
        AllocaInst* failed = local(i32);
        builder.CreateStore(builder.getInt32(0), failed);
        Value* warps = builder.CreateUDiv(builder.CreateAdd(threads, builder.getInt32(31)), builder.getInt32(32));
        loop(warps, "warp", [&](Value* warp) {
            Value* first = builder.CreateMul(warp, builder.getInt32(32), "", true, true);
            Value* lanes = builder.CreateBinaryIntrinsic(Intrinsic::umin, builder.CreateSub(threads, first), builder.getInt32(32));
            for (AllocaInst* bits : {present, live, voted}) builder.CreateStore(builder.getInt32(0), bits);
            auto add_if = [&](AllocaInst* bits, Value* condition, Value* bit) {
                builder.CreateStore(builder.CreateOr(builder.CreateLoad(i32, bits),
                                                     builder.CreateSelect(condition, bit, builder.getInt32(0))),
                                    bits);
            };
            loop(lanes, "lanes", [&](Value* lane) {
                Value* thread = builder.CreateAdd(first, lane, "", true, true);
                Value* bit = builder.CreateShl(builder.getInt32(1), lane);
                Value* state = builder.CreateLoad(i32, element(i32, fields.state, thread));
                Value* here = builder.CreateICmpEQ(state, builder.getInt32(static_cast<int>(operation)));
                add_if(present, here, bit);
                add_if(live, builder.CreateICmpNE(state, builder.getInt32(-1)), bit);
                if (site.kind == kind_ballot) {
                    Value* value = builder.CreateLoad(value_type, element(value_type, fields.values, thread));
                    add_if(voted, builder.CreateAnd(here, builder.CreateICmpNE(value, ConstantInt::get(value_type, 0))), bit);
                }
            });
            Value* at = builder.CreateLoad(i32, present);
            Value* running = builder.CreateLoad(i32, live);
            Value* votes = builder.CreateLoad(i32, voted);
            BasicBlock* some = BasicBlock::Create(context, "warp_here", &block);
            BasicBlock* next = BasicBlock::Create(context, "warp_next", &block);
            builder.CreateCondBr(builder.CreateICmpNE(at, builder.getInt32(0)), some, next);
            builder.SetInsertPoint(some);
            loop(lanes, "receive", [&](Value* lane) {
                BasicBlock* takes = BasicBlock::Create(context, "takes_part", &block);
                BasicBlock* done = BasicBlock::Create(context, "lane_done", &block);
                Value* bit = builder.CreateShl(builder.getInt32(1), lane);
                builder.CreateCondBr(builder.CreateICmpNE(builder.CreateAnd(at, bit), builder.getInt32(0)), takes, done);
                builder.SetInsertPoint(takes);
                Value* thread = builder.CreateAdd(first, lane, "", true, true);
                Value* mask = argument(site.mask, fields.masks, thread);
                // A lane of the mask that runs on elsewhere never comes: a GPU would hang.
                Value* waits = builder.CreateAnd(mask, builder.CreateAnd(running, builder.CreateNot(at)));
                builder.CreateStore(builder.CreateOr(builder.CreateLoad(i32, failed), waits), failed);
                Value* group = builder.CreateOr(builder.CreateAnd(mask, at), bit);
                Value* result = ConstantInt::get(value_type, 0);
                if (site.kind == kind_ballot) {
                    result = builder.CreateZExt(builder.CreateAnd(votes, group), value_type);
                } else if (site.kind != kind_sync) {
                    Value* source = source_lane(lane, argument(site.parameter, fields.parameters, thread),
                                                argument(site.width, fields.widths, thread));
                    Value* in_group = builder.CreateICmpNE(builder.CreateAnd(builder.CreateLShr(group, source), builder.getInt32(1)),
                                                           builder.getInt32(0));
                    result = receive(builder.CreateAnd(in_group, builder.CreateICmpNE(source, lane)), thread, lane, source);
                }
                independent(builder.CreateStore(result, element(value_type, fields.received, thread)));
                builder.CreateBr(done);
                builder.SetInsertPoint(done);
            }, parallel_loop_id());
            builder.CreateBr(next);
            builder.SetInsertPoint(next);
        });
        return builder.CreateICmpEQ(builder.CreateLoad(i32, failed), builder.getInt32(0));
    }
};

}  // namespace

warp_site describe_warp_site(const CallInst& operation) {
    warp_site site;
    site.kind = static_cast<int>(cast<ConstantInt>(operation.getArgOperand(0))->getSExtValue());
    site.in_block = site.kind >= kind_sync && site.kind <= kind_ballot;
    if (!site.in_block) return site;
    auto constant = [](const Value* value) -> std::optional<uint32_t> {
        if (const auto* known = dyn_cast<ConstantInt>(value)) return static_cast<uint32_t>(known->getZExtValue());
        return std::nullopt;
    };
    site.mask = constant(operation.getArgOperand(1));
    site.parameter = constant(operation.getArgOperand(3));
    site.width = constant(operation.getArgOperand(4));
    const Value* value = operation.getArgOperand(2);
    if (const auto* widened = dyn_cast<ZExtInst>(value))
        site.narrow = widened->getSrcTy()->getIntegerBitWidth() <= 32;
    else if (const auto* known = dyn_cast<ConstantInt>(value))
        site.narrow = known->getValue().isIntN(32);
    return site;
}

Value* exchange_in_block(IRBuilder<>& builder, const warp_site& site, unsigned operation, Value* threads,
                         const warp_fields& fields) {
    Function& block = *builder.GetInsertBlock()->getParent();
    Type* i32 = builder.getInt32Ty();
    exchange_builder exchange{builder, site, fields, block, i32, site.narrow ? i32 : builder.getInt64Ty()};
    return exchange.build(operation, threads);
}

}  // namespace qircu_compiler
