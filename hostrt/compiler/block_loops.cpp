// The function that runs a whole block (true; false leaves the block to the
// fiber path): for each region in turn, a loop nest over the block's threads
// (z, y, x; x innermost, marked parallel: the threads are independent between
// barriers) that calls the region function, inlined. After each nest every
// thread still running must have stopped at the same barrier, as CUDA
// requires; the next nest resumes after it.
#include "kernel_compiler.hpp"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <climits>

using namespace llvm;

namespace qircu_compiler {
namespace {

// How a nest runs its threads: all of them; only those at the boundary
// before the region; all of them, each known to stand at the stride point
// before it.
enum class nest_kind { every, checked, at_point };

struct block_builder {
    Function& block;
    region_function& regions;
    IRBuilder<> builder;
    SmallVector<Value*, region_parameter_count> arguments;  // the region function's, but the per-thread ones
    Value* shape[3] = {};
    Value* slots = nullptr;
    SmallVector<Value*, 8> slot_offsets;
    AllocaInst* next_region = nullptr;
    AllocaInst* barrier_count = nullptr;
    AllocaInst* live_threads = nullptr;
    AllocaInst* lowest = nullptr;
    AllocaInst* highest = nullptr;
    AllocaInst* lowest_stride = nullptr;
    AllocaInst* highest_stride = nullptr;
    AllocaInst* all_at_point = nullptr;  // every thread stands at the one stride point lowest_stride
    AllocaInst* leavers = nullptr;       // threads of an at-point nest that stopped elsewhere
    AllocaInst* lowest_warp = nullptr;
    AllocaInst* any_returned = nullptr;  // some thread stands returned after this nest
    AllocaInst* exits_seen = nullptr;    // ... after the last one
    AllocaInst* stopped_at = nullptr;    // where the threads of a region that stop together stop
    AllocaInst* uniform_cells = nullptr;
    SmallVector<AllocaInst*, 8> stride_rounds;  // per boundary: the nests run at a stride point so far
    Value* x_end = nullptr;                     // where the x loops end, when a guard bounds them
    // Runs of blocks as one pass: how many this pass runs, the threads of
    // one block, the linear index of the first thread of the block being
    // run, and that block's index while the nests go from block to block.
    Value* range = nullptr;
    Value* block_size = nullptr;
    Value* block_base = nullptr;
    AllocaInst* block_index[3] = {};
    unsigned fetch_region = 0;  // in a run: the stride region whose round fetches ahead, and its round
    Value* fetch_round = nullptr;
    // The race check follows the threads one at a time, as the
    // instrumentation reports their accesses to shared memory.
    const bool instrumented;

    block_builder(Function& block, region_function& regions, bool instrumented)
        : block(block),
          regions(regions),
          builder(BasicBlock::Create(block.getContext(), "entry", &block)),
          instrumented(instrumented) {}

    // A call of the runtime's hooks for checked blocks, with 32-bit arguments
    // but for pointers.
    void call_check_hook(const char* name, ArrayRef<Value*> hook_arguments) {
        SmallVector<Type*, 4> types;
        for (Value* argument : hook_arguments) types.push_back(argument->getType());
        FunctionCallee hook =
            block.getParent()->getOrInsertFunction(name, FunctionType::get(builder.getVoidTy(), types, false));
        builder.CreateCall(hook, hook_arguments);
    }

    Type* i32() { return builder.getInt32Ty(); }

    Value* field_address(unsigned field, Value* thread, uint64_t size) {
        Value* base = builder.CreateGEP(builder.getInt8Ty(), slots, slot_offsets[field]);
        return builder.CreateGEP(builder.getInt8Ty(), base,
                                 builder.CreateMul(builder.CreateZExt(thread, builder.getInt64Ty()), builder.getInt64(size)));
    }

    // Loads a built-in's three fields where the module declares it.
    void load_builtin(const char* name, unsigned first) {
        Module& module = *block.getParent();
        GlobalVariable* global = module.getGlobalVariable(name);
        if (global == nullptr) {
            for (unsigned i = 0; i < 3; ++i) arguments[first + i] = builder.getInt32(0);
            return;
        }
        Value* address = builder.CreateIntrinsic(Intrinsic::threadlocal_address, {global->getType()}, {global});
        for (unsigned i = 0; i < 3; ++i)
            arguments[first + i] = builder.CreateLoad(i32(), builder.CreateConstInBoundsGEP1_64(builder.getInt8Ty(), address, 4 * i));
    }

    void prologue() {
        Argument* threads = block.getArg(1);
        for (unsigned i = 0; i < 3; ++i)
            shape[i] = builder.CreateLoad(i32(), builder.CreateConstInBoundsGEP1_64(builder.getInt8Ty(), threads, 4 * i));
        arguments.assign(region_parameter_count, nullptr);
        arguments[p_context] = block.getArg(0);
        load_builtin("blockIdx", p_block_index_x);
        load_builtin("blockDim", p_block_dim_x);
        load_builtin("gridDim", p_grid_dim_x);
        arguments[p_dynamic_shared] = ConstantPointerNull::get(builder.getPtrTy());
        if (Function* shared = block.getParent()->getFunction("_ZN12qircu_hostrt21dynamic_shared_memoryEv"))
            arguments[p_dynamic_shared] = builder.CreateCall(shared);
        Value* count = builder.CreateMul(builder.CreateMul(shape[0], shape[1]), shape[2]);
        if (regions.block_ranges) {
            block_size = count;
            Value* slot_bytes = regions.barrier_kinds.empty() ? nullptr : regions.layout.offsets(builder, count).back();
            range = blocks_in_range(builder, block.getArg(1), count, slot_bytes);
            count = builder.CreateMul(count, range, "", true, true);
            for (unsigned i = 0; i < 3; ++i) block_index[i] = builder.CreateAlloca(i32());
        }
        arguments[p_threads] = count;
        slots = ConstantPointerNull::get(builder.getPtrTy());
        if (!regions.barrier_kinds.empty()) {
            slot_offsets = regions.layout.offsets(builder, count);
            FunctionCallee allocate = block.getParent()->getOrInsertFunction(
                block_slots_function, FunctionType::get(builder.getPtrTy(), {builder.getInt64Ty()}, false));
            slots = builder.CreateCall(allocate, {slot_offsets.back()});
        }
        arguments[p_slots] = slots;
        next_region = builder.CreateAlloca(i32());
        barrier_count = builder.CreateAlloca(i32());
        live_threads = builder.CreateAlloca(i32());
        lowest = builder.CreateAlloca(i32());
        highest = builder.CreateAlloca(i32());
        lowest_stride = builder.CreateAlloca(i32());
        highest_stride = builder.CreateAlloca(i32());
        all_at_point = builder.CreateAlloca(i32());
        leavers = builder.CreateAlloca(i32());
        lowest_warp = builder.CreateAlloca(i32());
        any_returned = builder.CreateAlloca(i32());
        exits_seen = builder.CreateAlloca(i32());
        stopped_at = builder.CreateAlloca(i32());
        arguments[p_uniform_cells] = ConstantPointerNull::get(builder.getPtrTy());
        if (regions.uniform_cells != nullptr) {
            uniform_cells = builder.CreateAlloca(regions.uniform_cells);
            arguments[p_uniform_cells] = uniform_cells;
        }
        builder.CreateStore(builder.getInt32(0), exits_seen);
        builder.CreateStore(builder.getInt32(0), all_at_point);
        builder.CreateStore(builder.getInt32(0), next_region);
        builder.CreateStore(builder.getInt32(0), barrier_count);
        builder.CreateStore(count, live_threads);
        arguments[p_stride_round] = builder.getInt64(0);
        arguments[p_stride_passes] = builder.getInt32(0);
        for (barrier_kind kind : regions.barrier_kinds) {
            stride_rounds.push_back(nullptr);
            if (kind != barrier_kind::stride) continue;
            stride_rounds.back() = builder.CreateAlloca(builder.getInt64Ty());
            builder.CreateStore(builder.getInt64(0), stride_rounds.back());
        }
    }

    // Counts the nests of a stride point's region: the threads that stand
    // there entered its loop together and resume at the same round.
    void begin_round(unsigned region) {
        arguments[p_stride_round] = builder.getInt64(0);
        if (region == 0 || stride_rounds[region - 1] == nullptr) return;
        AllocaInst* rounds = stride_rounds[region - 1];
        Value* round = builder.CreateAdd(builder.CreateLoad(builder.getInt64Ty(), rounds), builder.getInt64(1));
        builder.CreateStore(round, rounds);
        arguments[p_stride_round] = round;
        // In a run, each block fetches its lines of the next round right
        // before its own nest, which measured faster than one burst for the
        // whole run before the nests.
        if (range != nullptr) {
            fetch_region = region;
            fetch_round = round;
            return;
        }
        for (const stride_prefetch& prefetch : regions.prefetches)
            if (prefetch.point + 1 == region) fetch_ahead(prefetch, round);
    }

    // What `body` emits, once for the block, or once for each block of a run
    // with that block's index in place of blockIdx (body gets the block's
    // number within the run).
    template <typename Body>
    void for_each_block(Body body) {
        if (range == nullptr) return body(nullptr);
        Value* first[3];
        for (unsigned i = 0; i < 3; ++i) {
            first[i] = arguments[p_block_index_x + i];
            builder.CreateStore(first[i], block_index[i]);
        }
        counted_loop(range, "blocks", nullptr, [&](Value* k) {
            Value* index[3];
            Value* grid[3];
            for (unsigned i = 0; i < 3; ++i) {
                index[i] = builder.CreateLoad(i32(), block_index[i]);
                grid[i] = arguments[p_grid_dim_x + i];
                arguments[p_block_index_x + i] = index[i];
            }
            block_base = builder.CreateMul(k, block_size, "", true, true);
            body(k);
            Value* next[3];
            step_block_index(builder, index, grid, next);
            for (unsigned i = 0; i < 3; ++i) builder.CreateStore(next[i], block_index[i]);
        });
        for (unsigned i = 0; i < 3; ++i) arguments[p_block_index_x + i] = first[i];
        block_base = nullptr;
    }

    // A round reads one block's width of memory, and the next round is a
    // grid's width on: too short a stream for the hardware to fetch ahead, so
    // the block asks for the lines of a later round itself. A run of blocks
    // streams through the run's width a round: the next round is far enough.
    void fetch_ahead(const stride_prefetch& prefetch, Value* round) {
        // A run's round is the run's width: one round ahead is far enough.
        const uint64_t rounds_ahead = range != nullptr ? 1 : 4;
        constexpr uint64_t line = 64;
        const DataLayout& layout = block.getParent()->getDataLayout();
        Type* index_type = prefetch.offset->getType();
        Value* later = builder.CreateTrunc(builder.CreateAdd(round, builder.getInt64(rounds_ahead)), index_type);
        Value* first = builder.CreateAdd(uniform_here(prefetch.offset), builder.CreateMul(later, uniform_here(prefetch.stride)));
        Value* wide = prefetch.sign_extended ? builder.CreateSExt(first, builder.getInt64Ty())
                                             : builder.CreateZExt(first, builder.getInt64Ty());
        Value* start = builder.CreateGEP(prefetch.element, uniform_here(prefetch.base), wide);
        const uint64_t size = layout.getTypeAllocSize(prefetch.element).getFixedValue();
        Value* bytes = builder.CreateMul(builder.CreateZExt(shape[0], builder.getInt64Ty()), builder.getInt64(size));
        Value* lines = builder.CreateTrunc(builder.CreateUDiv(builder.CreateAdd(bytes, builder.getInt64(line - 1)),
                                                              builder.getInt64(line)), i32());
        counted_loop(lines, "fetch", nullptr, [&](Value* k) {
            Value* at = builder.CreateGEP(builder.getInt8Ty(), start,
                                          builder.CreateMul(builder.CreateZExt(k, builder.getInt64Ty()), builder.getInt64(line)));
            builder.CreateIntrinsic(Intrinsic::prefetch, {builder.getPtrTy()},
                                    {at, builder.getInt32(0), builder.getInt32(3), builder.getInt32(1)});
        });
    }

    template <typename Body>
    void counted_loop(Value* end, const char* name, MDNode* loop_id, Body body) {
        emit_counted_loop(builder, block, end, name, loop_id, body);
    }

    MDNode* parallel_loop_id() {
        LLVMContext& context = block.getContext();
        Metadata* parallel[] = {MDString::get(context, "llvm.loop.parallel_accesses"), regions.access_group};
        Metadata* progress[] = {MDString::get(context, "llvm.loop.mustprogress")};
        SmallVector<Metadata*, 5> properties{nullptr, MDNode::get(context, parallel), MDNode::get(context, progress)};
        // The checks name the thread of each access: one thread an iteration,
        // in order, and every access seen at its own size.
        if (instrumented) {
            Metadata* scalar[] = {MDString::get(context, "llvm.loop.vectorize.enable"),
                                  ConstantAsMetadata::get(builder.getFalse())};
            Metadata* rolled[] = {MDString::get(context, "llvm.loop.unroll.disable")};
            properties.push_back(MDNode::get(context, scalar));
            properties.push_back(MDNode::get(context, rolled));
        }
        MDNode* id = MDNode::getDistinct(context, properties);
        id->replaceOperandWith(0, id);
        return id;
    }

    // Folds where a thread stands (a boundary's number, -1 once returned)
    // into the nest's reductions: the lowest and highest barrier, the lowest
    // stride point, whether some thread has returned.
    void fold(Value* stopped) {
        Value* warps = builder.getInt32(regions.barrier_count);
        Value* strides = builder.getInt32(regions.barrier_count + regions.warp_count);
        Value* returned = builder.CreateICmpEQ(stopped, builder.getInt32(-1));
        Value* at_stride = builder.CreateICmpSGE(stopped, strides);
        Value* at_warp = builder.CreateAnd(builder.CreateICmpSGE(stopped, warps), builder.CreateNot(at_stride));
        Value* at_barrier = builder.CreateAnd(builder.CreateNot(returned), builder.CreateICmpSLT(stopped, warps));
        auto update = [&](AllocaInst* slot, Intrinsic::ID op, Value* value) {
            builder.CreateStore(builder.CreateBinaryIntrinsic(op, builder.CreateLoad(i32(), slot), value), slot);
        };
        // Without barriers none stops at one: the reductions would stay as
        // they start, which the vectorizer cannot tell across a run's blocks.
        if (regions.barrier_count > 0) {
            update(lowest, Intrinsic::smin, builder.CreateSelect(at_barrier, stopped, builder.getInt32(INT_MAX)));
            update(highest, Intrinsic::smax, builder.CreateSelect(at_barrier, stopped, builder.getInt32(-1)));
        }
        if (regions.warp_count > 0)
            update(lowest_warp, Intrinsic::smin, builder.CreateSelect(at_warp, stopped, builder.getInt32(INT_MAX)));
        if (has_strides()) {
            update(lowest_stride, Intrinsic::smin, builder.CreateSelect(at_stride, stopped, builder.getInt32(INT_MAX)));
            update(highest_stride, Intrinsic::smax, builder.CreateSelect(at_stride, stopped, builder.getInt32(-1)));
        }
        if (tracks_threads()) update(any_returned, Intrinsic::umax, builder.CreateZExt(returned, i32()));
    }

    // Whether the block keeps where each thread stands: when threads may
    // return while others go on, or stop at stride points while others are
    // done with the loop.
    bool tracks_threads() const { return regions.early_exit || regions.barrier_kinds.size() > regions.barrier_count; }
    bool has_strides() const { return regions.barrier_kinds.size() > regions.barrier_count + regions.warp_count; }

    // Hands each warp's lanes that stand at warp operation `operation` what
    // they receive from one another, as the runtime's warp operations do;
    // false where a lane they wait for runs on elsewhere.
    Value* exchange(unsigned operation) {
        auto base = [&](unsigned field) { return builder.CreateGEP(builder.getInt8Ty(), slots, slot_offsets[field]); };
        const warp_site& site = regions.warp_sites[operation - regions.barrier_count];
        if (instrumented)
            call_check_hook(checked_warp_function,
                            {builder.getInt32(site.kind), builder.getInt32(operation), arguments[p_threads], base(state_field)});
        if (site.in_block)
            return exchange_in_block(builder, site, operation, arguments[p_threads],
                                     {base(state_field), base(site.narrow ? warp_narrow_value_field : warp_value_field),
                                      base(warp_mask_field), base(warp_parameter_field), base(warp_width_field),
                                      base(site.narrow ? warp_narrow_received_field : warp_received_field)});
        Type* pointer = builder.getPtrTy();
        FunctionCallee exchange_lanes = block.getParent()->getOrInsertFunction(
            warp_exchange_function, FunctionType::get(builder.getInt1Ty(),
                                                      {i32(), i32(), i32(), pointer, pointer, pointer, pointer, pointer, pointer},
                                                      false));
        return builder.CreateCall(exchange_lanes,
                           {builder.getInt32(site.kind),
                            builder.getInt32(operation), arguments[p_threads], base(state_field), base(warp_value_field),
                            base(warp_mask_field), base(warp_parameter_field), base(warp_width_field),
                            base(warp_received_field)});
    }

    // One thread of the nest. A checked nest runs only the threads that stand
    // at the boundary before the region and folds the others where they stand.
    // In an at-point nest every thread stands at the stride point before the
    // region, and its slot says so: only one that stops elsewhere is recorded.
    void run_thread(unsigned region, Value* x, Value* y, Value* z, nest_kind kind) {
        LLVMContext& context = block.getContext();
        const bool checked = kind == nest_kind::checked;
        Value* thread = builder.CreateAdd(builder.CreateMul(builder.CreateAdd(builder.CreateMul(z, shape[1]), y), shape[0]), x);
        if (block_base != nullptr) thread = builder.CreateAdd(block_base, thread, "", true, true);
        Value* state = tracks_threads() ? field_address(state_field, thread, 4) : nullptr;
        BasicBlock* skip = nullptr;
        BasicBlock* join = nullptr;
        Value* standing = nullptr;
        if (checked) {
            BasicBlock* run = BasicBlock::Create(context, "run", &block);
            skip = BasicBlock::Create(context, "skip", &block);
            join = BasicBlock::Create(context, "join", &block);
            auto* load = builder.CreateLoad(i32(), state);
            load->setMetadata(LLVMContext::MD_access_group, regions.access_group);
            standing = load;
            builder.CreateCondBr(builder.CreateICmpEQ(standing, builder.getInt32(region - 1)), run, skip);
            builder.SetInsertPoint(run);
        }
        SmallVector<Value*, region_parameter_count> call_arguments(arguments.begin(), arguments.end());
        call_arguments[p_thread_x] = x;
        call_arguments[p_thread_y] = y;
        call_arguments[p_thread_z] = z;
        call_arguments[p_linear_thread] = thread;
        call_arguments[p_region] = builder.getInt32(region);
        call_arguments[p_barrier_count] = builder.CreateLoad(i32(), barrier_count);
        call_arguments[p_live_threads] = builder.CreateLoad(i32(), live_threads);
        // A call, which nothing moves the thread's accesses across.
        if (instrumented) call_check_hook(checked_thread_function, {x, y, z});
        Value* stopped = builder.CreateCall(regions.function, call_arguments);
        if (kind == nest_kind::at_point) {
            BasicBlock* left = BasicBlock::Create(context, "left", &block);
            BasicBlock* stayed = BasicBlock::Create(context, "stayed", &block);
            builder.CreateCondBr(builder.CreateICmpEQ(stopped, builder.getInt32(region - 1)), stayed, left);
            builder.SetInsertPoint(left);
            builder.CreateStore(stopped, state)->setMetadata(LLVMContext::MD_access_group, regions.access_group);
            fold(stopped);
            builder.CreateStore(builder.CreateAdd(builder.CreateLoad(i32(), leavers), builder.getInt32(1)), leavers);
            builder.CreateBr(stayed);
            builder.SetInsertPoint(stayed);
            return;
        }
        // Each thread's own slot: the accesses are as independent as the region's.
        if (state != nullptr)
            builder.CreateStore(stopped, state)->setMetadata(LLVMContext::MD_access_group, regions.access_group);
        if (checked) {
            BasicBlock* ran = builder.GetInsertBlock();
            builder.CreateBr(join);
            builder.SetInsertPoint(skip);
            builder.CreateBr(join);
            builder.SetInsertPoint(join);
            PHINode* where = builder.CreatePHI(i32(), 2);
            where->addIncoming(stopped, ran);
            where->addIncoming(standing, skip);
            stopped = where;
        }
        if (stops_together(region))
            builder.CreateStore(stopped, stopped_at);
        else
            fold(stopped);
    }

    // Whether every thread that runs the region stops where the others do:
    // then any thread's stop is the block's, and no thread's own is kept.
    bool stops_together(unsigned region) const {
        return !tracks_threads() && region < regions.uniform_exits.size() && regions.uniform_exits[region];
    }

    // The next region's uniform values are those this one left at its boundary.
    void carry_uniform_cells() {
        if (uniform_cells == nullptr) return;
        const unsigned count = regions.uniform_cells->getNumElements() / 2;
        for (unsigned i = 0; i < count; ++i) {
            Type* type = regions.uniform_cells->getElementType(i);
            Value* written = builder.CreateLoad(type, builder.CreateStructGEP(regions.uniform_cells, uniform_cells, count + i));
            builder.CreateStore(written, builder.CreateStructGEP(regions.uniform_cells, uniform_cells, i));
        }
    }

    void thread_nest(unsigned region, nest_kind kind) {
        for_each_block([&](Value* k) {
            // In a run, each block's guard bounds its own x loops.
            BasicBlock* next = nullptr;
            if (range != nullptr && regions.guard) {
                next = BasicBlock::Create(block.getContext(), "next_block", &block);
                bound_by_guard(*regions.guard, next, k);
            }
            if (fetch_round != nullptr && fetch_region == region)
                for (const stride_prefetch& prefetch : regions.prefetches)
                    if (prefetch.point + 1 == region) fetch_ahead(prefetch, fetch_round);
            Value* width = x_end != nullptr ? x_end : shape[0];
            // Per block of a run: the exit test's limit is of its own index.
            std::optional<stride_split> split = kind != nest_kind::every ? split_threads(region, width) : std::nullopt;
            MDNode* loop_id = parallel_loop_id();
            counted_loop(shape[2], "z", nullptr, [&](Value* z) {
                counted_loop(shape[1], "y", nullptr, [&](Value* y) {
                    if (!split) {
                        counted_loop(width, "x", loop_id, [&](Value* x) { run_thread(region, x, y, z, kind); });
                        return;
                    }
                    // The threads whose exit test the round decides are told
                    // so: their copies of the region run without it.
                    const std::pair<stride_verdict, std::pair<Value*, Value*>> ranges[] = {
                        {stride_passes, {builder.getInt32(0), split->passing}},
                        {stride_fails, {split->passing, split->failing}},
                        {stride_tested, {split->failing, width}}};
                    for (const auto& [verdict, range] : ranges) {
                        arguments[p_stride_passes] = builder.getInt32(verdict);
                        range_loop(range.first, range.second, "x", [&](Value* x) { run_thread(region, x, y, z, kind); });
                    }
                });
            });
            if (next == nullptr) return;
            builder.CreateBr(next);
            builder.SetInsertPoint(next);
        });
    }

    // A parallel loop over [first, end), which may be empty.
    template <typename Body>
    void range_loop(Value* first, Value* end, const char* name, Body body) {
        LLVMContext& context = block.getContext();
        BasicBlock* some = BasicBlock::Create(context, Twine(name) + ".some", &block);
        BasicBlock* after = BasicBlock::Create(context, Twine(name) + ".after", &block);
        builder.CreateCondBr(builder.CreateICmpULT(first, end), some, after);
        builder.SetInsertPoint(some);
        counted_loop(builder.CreateSub(end, first), name, parallel_loop_id(),
                     [&](Value* k) { body(builder.CreateAdd(k, first, "", true, true)); });
        builder.CreateBr(after);
        builder.SetInsertPoint(after);
    }

    // Of a stride point's round, the threads that pass the loop's exit test
    // and those that fail it; none where the test's form does not tell.
    std::optional<stride_split> split_threads(unsigned region, Value* width) {
        for (const stride_bound& bound : regions.bounds)
            if (bound.point + 1 == region)
                return split_by_exit_test(builder, bound, arguments[p_stride_round], width,
                                          [&](Value* value) { return uniform_here(value); });
        return std::nullopt;
    }

    // The region's nest, then what it leaves for the block: where the threads
    // stopped, the uniform values they hold.
    void region_nest(unsigned region) {
        thread_nests(region);
        note_all_at_point();
        if (stops_together(region)) {
            Value* stop = builder.CreateLoad(i32(), stopped_at);
            builder.CreateStore(stop, lowest);
            builder.CreateStore(stop, highest);
        }
        carry_uniform_cells();
    }

    // The entry runs every thread; a barrier's region too while no thread has
    // returned, and once one has, only the threads at the barrier; a stride
    // point's region runs the threads that stand there.
    void thread_nests(unsigned region) {
        LLVMContext& context = block.getContext();
        builder.CreateStore(builder.getInt32(INT_MAX), lowest);
        builder.CreateStore(builder.getInt32(-1), highest);
        builder.CreateStore(builder.getInt32(INT_MAX), lowest_stride);
        builder.CreateStore(builder.getInt32(INT_MAX), lowest_warp);
        builder.CreateStore(builder.getInt32(0), any_returned);
        const bool stride_region = region > regions.barrier_count;
        builder.CreateStore(builder.getInt32(-1), highest_stride);
        if (region == 0 || !tracks_threads()) return thread_nest(region, nest_kind::every);
        if (stride_region) return stride_nests(region);
        BasicBlock* every = BasicBlock::Create(context, "every", &block);
        BasicBlock* some = BasicBlock::Create(context, "some", &block);
        BasicBlock* joined = BasicBlock::Create(context, "joined", &block);
        builder.CreateCondBr(builder.CreateICmpNE(builder.CreateLoad(i32(), exits_seen), builder.getInt32(0)), some, every);
        builder.SetInsertPoint(every);
        thread_nest(region, nest_kind::every);
        builder.CreateBr(joined);
        builder.SetInsertPoint(some);
        thread_nest(region, nest_kind::checked);
        builder.CreateBr(joined);
        builder.SetInsertPoint(joined);
    }

    // A stride point's region: the at-point nest while every thread stands
    // there (each round of a loop the block's threads run alike), else the
    // checked one. Those of an at-point nest that stopped nowhere else stay.
    void stride_nests(unsigned region) {
        LLVMContext& context = block.getContext();
        BasicBlock* every = BasicBlock::Create(context, "at_point", &block);
        BasicBlock* some = BasicBlock::Create(context, "some_at_point", &block);
        BasicBlock* joined = BasicBlock::Create(context, "joined", &block);
        builder.CreateCondBr(builder.CreateICmpNE(builder.CreateLoad(i32(), all_at_point), builder.getInt32(0)), every, some);
        builder.SetInsertPoint(every);
        builder.CreateStore(builder.getInt32(0), leavers);
        thread_nest(region, nest_kind::at_point);
        Value* stay = builder.CreateICmpULT(builder.CreateLoad(i32(), leavers), arguments[p_threads]);
        Value* point = builder.getInt32(region - 1);
        builder.CreateStore(builder.CreateSelect(stay, builder.CreateBinaryIntrinsic(Intrinsic::smin, builder.CreateLoad(i32(), lowest_stride), point),
                                                 builder.CreateLoad(i32(), lowest_stride)),
                            lowest_stride);
        builder.CreateStore(builder.CreateSelect(stay, builder.CreateBinaryIntrinsic(Intrinsic::smax, builder.CreateLoad(i32(), highest_stride), point),
                                                 builder.CreateLoad(i32(), highest_stride)),
                            highest_stride);
        builder.CreateBr(joined);
        builder.SetInsertPoint(some);
        thread_nest(region, nest_kind::checked);
        builder.CreateBr(joined);
        builder.SetInsertPoint(joined);
    }

    // Whether every thread stood at one stride point after the last nest: no
    // thread at a barrier or warp operation, none returned.
    void note_all_at_point() {
        if (!has_strides()) return;
        Value* low = builder.CreateLoad(i32(), lowest_stride);
        Value* one_point = builder.CreateAnd(builder.CreateICmpEQ(low, builder.CreateLoad(i32(), highest_stride)),
                                             builder.CreateICmpNE(low, builder.getInt32(INT_MAX)));
        Value* elsewhere = builder.CreateOr(builder.CreateICmpNE(builder.CreateLoad(i32(), highest), builder.getInt32(-1)),
                                            builder.CreateICmpNE(builder.CreateLoad(i32(), any_returned), builder.getInt32(0)));
        if (regions.warp_count > 0)
            elsewhere = builder.CreateOr(elsewhere, builder.CreateICmpNE(builder.CreateLoad(i32(), lowest_warp), builder.getInt32(INT_MAX)));
        builder.CreateStore(builder.CreateZExt(builder.CreateAnd(one_point, builder.CreateNot(elsewhere)), i32()), all_at_point);
    }

    // The count of live threads and of those whose barrier predicate is set:
    // the live ones are those at the barrier `at`.
    void count_predicates(Value* at, BasicBlock* then) {
        builder.CreateStore(builder.getInt32(0), barrier_count);
        builder.CreateStore(builder.getInt32(0), live_threads);
        counted_loop(arguments[p_threads], "count", nullptr, [&](Value* thread) {
            Value* live = builder.getInt32(1);
            if (tracks_threads())
                live = builder.CreateZExt(
                    builder.CreateICmpEQ(builder.CreateLoad(i32(), field_address(state_field, thread, 4)), at), i32());
            Value* predicate = builder.CreateLoad(i32(), field_address(predicate_field, thread, 4));
            Value* set = builder.CreateAnd(live, builder.CreateZExt(builder.CreateICmpNE(predicate, builder.getInt32(0)), i32()));
            builder.CreateStore(builder.CreateAdd(builder.CreateLoad(i32(), barrier_count), set), barrier_count);
            builder.CreateStore(builder.CreateAdd(builder.CreateLoad(i32(), live_threads), live), live_threads);
        });
        builder.CreateBr(then);
    }

    // A block-uniform value of the region function, computed here.
    Value* uniform_here(Value* value) {
        if (isa<Constant>(value)) return value;
        if (auto* argument = dyn_cast<Argument>(value)) return arguments[argument->getArgNo()];
        Instruction* copy = cast<Instruction>(value)->clone();
        for (Use& operand : copy->operands()) operand.set(uniform_here(operand.get()));
        return builder.Insert(copy);
    }

    // The x loops' end from the guard: the threads x with offset + x < limit,
    // where offset + x cannot wrap for any thread of the block; where it can,
    // the block is left to the fiber path (false; in a run, the blocks before
    // it are done and the runtime goes on from it). No thread passes: done.
    void bound_by_guard(const thread_guard& guard, BasicBlock* done, Value* in_run) {
        LLVMContext& context = block.getContext();
        Type* i64 = builder.getInt64Ty();
        auto widen = [&](Value* value) { return guard.is_signed ? builder.CreateSExt(value, i64) : builder.CreateZExt(value, i64); };
        Value* offset = widen(uniform_here(guard.offset));
        Value* limit = widen(uniform_here(guard.limit));
        Value* width = builder.CreateZExt(shape[0], i64);
        Value* last = builder.CreateAdd(offset, builder.CreateSub(width, builder.getInt64(1)));
        Value* highest = builder.getInt64(guard.is_signed ? INT32_MAX : UINT32_MAX);
        BasicBlock* bounded = BasicBlock::Create(context, "bounded", &block);
        BasicBlock* fiber = BasicBlock::Create(context, "fiber", &block);
        BasicBlock* some = BasicBlock::Create(context, "some_pass", &block);
        builder.CreateCondBr(builder.CreateICmpSLE(last, highest), bounded, fiber);
        builder.SetInsertPoint(fiber);
        if (in_run == nullptr) {
            builder.CreateRet(builder.getFalse());
        } else {
            BasicBlock* some_done = BasicBlock::Create(context, "blocks_done", &block);
            BasicBlock* none_done = BasicBlock::Create(context, "none_done", &block);
            builder.CreateCondBr(builder.CreateICmpEQ(in_run, builder.getInt32(0)), none_done, some_done);
            builder.SetInsertPoint(none_done);
            builder.CreateRet(builder.getFalse());
            builder.SetInsertPoint(some_done);
            note_blocks_run(builder, block.getArg(1), in_run);
            builder.CreateRet(builder.getTrue());
        }
        builder.SetInsertPoint(bounded);
        Value* room = builder.CreateBinaryIntrinsic(Intrinsic::smax, builder.CreateSub(limit, offset), builder.getInt64(0));
        x_end = builder.CreateTrunc(builder.CreateBinaryIntrinsic(Intrinsic::smin, room, width), i32());
        builder.CreateCondBr(builder.CreateICmpEQ(x_end, builder.getInt32(0)), done, some);
        builder.SetInsertPoint(some);
    }

    void build() {
        LLVMContext& context = block.getContext();
        prologue();
        const unsigned region_count = regions.barrier_kinds.size() + 1;
        BasicBlock* header = BasicBlock::Create(context, "regions", &block);
        BasicBlock* done = BasicBlock::Create(context, "done", &block);
        BasicBlock* diverged = BasicBlock::Create(context, "diverged", &block);
        bool counts = false;
        for (barrier_kind kind : regions.barrier_kinds) counts |= kind != barrier_kind::sync && kind != barrier_kind::stride;
        BasicBlock* counting = counts ? BasicBlock::Create(context, "counting", &block) : nullptr;
        AllocaInst* counted_barrier = builder.CreateAlloca(i32());
        SmallVector<BasicBlock*, 8> exchanges;
        for (unsigned w = 0; w < regions.warp_count; ++w) exchanges.push_back(BasicBlock::Create(context, "exchange", &block));
        if (regions.guard && range == nullptr) bound_by_guard(*regions.guard, done, nullptr);
        builder.CreateBr(header);
        builder.SetInsertPoint(header);
        SwitchInst* dispatch = builder.CreateSwitch(builder.CreateLoad(i32(), next_region), done, region_count);
        for (unsigned region = 0; region < region_count; ++region) {
            BasicBlock* nest = BasicBlock::Create(context, "region", &block);
            dispatch->addCase(builder.getInt32(region), nest);
            builder.SetInsertPoint(nest);
            begin_round(region);
            region_nest(region);
            if (tracks_threads()) builder.CreateStore(builder.CreateLoad(i32(), any_returned), exits_seen);
            // Stride points first: a thread still in its loop runs on, to the
            // warp operation or barrier where the others wait. Then warp
            // operations, whose lanes are all there by then, then barriers.
            BasicBlock* barrier_check = BasicBlock::Create(context, "barrier_check", &block);
            BasicBlock* warp_check = BasicBlock::Create(context, "warp_check", &block);
            if (has_strides()) {
                BasicBlock* stride = BasicBlock::Create(context, "stride", &block);
                Value* point = builder.CreateLoad(i32(), lowest_stride);
                builder.CreateCondBr(builder.CreateICmpNE(point, builder.getInt32(INT_MAX)), stride, warp_check);
                builder.SetInsertPoint(stride);
                builder.CreateStore(builder.CreateAdd(point, builder.getInt32(1)), next_region);
                builder.CreateBr(header);
            } else {
                builder.CreateBr(warp_check);
            }
            builder.SetInsertPoint(warp_check);
            if (regions.warp_count > 0) {
                BasicBlock* warp = BasicBlock::Create(context, "warp", &block);
                Value* operation = builder.CreateLoad(i32(), lowest_warp);
                builder.CreateCondBr(builder.CreateICmpNE(operation, builder.getInt32(INT_MAX)), warp, barrier_check);
                builder.SetInsertPoint(warp);
                builder.CreateStore(builder.CreateAdd(operation, builder.getInt32(1)), next_region);
                SwitchInst* by_operation = builder.CreateSwitch(operation, header, regions.warp_count);
                for (unsigned w = 0; w < regions.warp_count; ++w)
                    by_operation->addCase(builder.getInt32(regions.barrier_count + w), exchanges[w]);
            } else {
                builder.CreateBr(barrier_check);
            }
            builder.SetInsertPoint(barrier_check);
            Value* low = builder.CreateLoad(i32(), lowest);
            Value* high = builder.CreateLoad(i32(), highest);
            BasicBlock* check = BasicBlock::Create(context, "check", &block);
            BasicBlock* advance = BasicBlock::Create(context, "advance", &block);
            builder.CreateCondBr(builder.CreateICmpEQ(high, builder.getInt32(-1)), done, check);
            builder.SetInsertPoint(check);
            builder.CreateCondBr(builder.CreateICmpNE(low, high), diverged, advance);
            builder.SetInsertPoint(advance);
            if (instrumented) call_check_hook(checked_barrier_function, {});
            builder.CreateStore(builder.CreateAdd(high, builder.getInt32(1)), next_region);
            builder.CreateStore(high, counted_barrier);
            SwitchInst* by_kind = builder.CreateSwitch(high, header);
            for (unsigned barrier = 0; barrier < regions.barrier_count; ++barrier)
                if (regions.barrier_kinds[barrier] != barrier_kind::sync) by_kind->addCase(builder.getInt32(barrier), counting);
        }
        // One exchange per warp operation, whichever region's nest its lanes stopped in.
        for (unsigned w = 0; w < regions.warp_count; ++w) {
            builder.SetInsertPoint(exchanges[w]);
            builder.CreateCondBr(exchange(regions.barrier_count + w), header, diverged);
        }
        if (counting != nullptr) {
            builder.SetInsertPoint(counting);
            count_predicates(builder.CreateLoad(i32(), counted_barrier), header);
        }
        builder.SetInsertPoint(diverged);
        FunctionCallee fail = block.getParent()->getOrInsertFunction(diverged_block_function,
                                                                   FunctionType::get(builder.getVoidTy(), false));
        builder.CreateCall(fail);
        builder.CreateUnreachable();
        builder.SetInsertPoint(done);
        if (range != nullptr) note_blocks_run(builder, block.getArg(1), range);
        builder.CreateRet(builder.getTrue());
    }
};

// The context is the launch's tuple of arguments, and the thread reads its
// fields at fixed offsets: it is dereferenceable as far as those reach, so
// that their loads, which the nests make under conditions, leave the loops.
void mark_context_readable(const Function& thread, Function& block) {
    const DataLayout& layout = thread.getParent()->getDataLayout();
    uint64_t bytes = 0;
    uint64_t alignment = 1;
    for (const Instruction& instruction : instructions(thread)) {
        const auto* load = dyn_cast<LoadInst>(&instruction);
        if (load == nullptr || load->isVolatile()) continue;
        APInt offset(64, 0);
        const Value* base = load->getPointerOperand()->stripAndAccumulateConstantOffsets(layout, offset, true);
        if (base != thread.getArg(0) || offset.isNegative()) continue;
        const uint64_t at = offset.getZExtValue();
        bytes = std::max(bytes, at + layout.getTypeStoreSize(load->getType()).getFixedValue());
        const uint64_t implied = at == 0 ? load->getAlign().value() : std::min<uint64_t>(load->getAlign().value(), at & -at);
        alignment = std::max(alignment, implied);
    }
    if (bytes == 0) return;
    block.addDereferenceableParamAttr(0, bytes);
    block.addParamAttr(0, Attribute::getWithAlignment(block.getContext(), Align(alignment)));
}

}  // namespace

Function* build_block_function(Function& thread, region_function& regions) {
    LLVMContext& context = thread.getContext();
    Type* pointer = PointerType::getUnqual(context);
    auto* type = FunctionType::get(Type::getInt1Ty(context), {pointer, pointer}, false);
    Function* block = Function::Create(type, GlobalValue::InternalLinkage, thread.getName() + ".qircu.block",
                                       thread.getParent());
    for (Attribute::AttrKind kept : {Attribute::UWTable, Attribute::MustProgress, Attribute::SanitizeAddress,
                                     Attribute::SanitizeThread, Attribute::SanitizeMemory, Attribute::SanitizeHWAddress})
        if (thread.hasFnAttribute(kept)) block->addFnAttr(thread.getFnAttribute(kept));
    for (const char* kept : {"target-cpu", "target-features", "tune-cpu", "frame-pointer", "no-trapping-math",
                             "stack-protector-buffer-size"})
        if (thread.hasFnAttribute(kept)) block->addFnAttr(thread.getFnAttribute(kept));
    for (unsigned i = 0; i < 2; ++i) block->addParamAttr(i, Attribute::NoAlias);
    mark_context_readable(thread, *block);

    if (regions.barrier_kinds.empty()) regions.guard = take_thread_guard(*regions.function);
    regions.block_ranges = runs_in_ranges(regions);
    block_builder builder(*block, regions, regions.follows_threads);
    builder.build();

    SmallVector<CallInst*, 8> calls;
    for (User* user : regions.function->users()) calls.push_back(cast<CallInst>(user));
    for (CallInst* call : calls) {
        InlineFunctionInfo info;
        InlineFunction(*call, info);
    }
    regions.function->eraseFromParent();
    regions.function = nullptr;
    return block;
}

}  // namespace qircu_compiler
