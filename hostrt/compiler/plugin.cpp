// The kernel compiler as a pass plugin for clang 19: at the start of the
// optimisation pipeline (after inlining, before the loop vectorizer) it
// replaces each call of qircu_hostrt_compiled_block, which the host backend's
// launch makes with one device thread's body, by a call of a function that
// runs the whole block as loops, or by false where the body stays on the
// fiber path. Remarks: -Rpass=qircu-kernel and -Rpass-missed=qircu-kernel,
// or QIRCU_KERNEL_REMARKS=1 in the compiler's environment.
#include "kernel_compiler.hpp"

#include <llvm/Analysis/OptimizationRemarkEmitter.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/Config/llvm-config.h>
#include <llvm/Demangle/Demangle.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/PassManager.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/PassPlugin.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/LICM.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimpleLoopUnswitch.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace llvm;

namespace qircu_compiler {
namespace {

constexpr const char* remark_name = "qircu-kernel";

// The kernel's name and position where the body carries debug information
// (the function that the launch's call operator inlines), its thread
// function's name otherwise.
std::string kernel_name(const Function& thread) {
    for (const BasicBlock& block : thread)
        for (const Instruction& instruction : block) {
            SmallVector<const DISubprogram*, 8> chain;
            for (const DILocation* location = instruction.getDebugLoc().get(); location != nullptr;
                 location = location->getInlinedAt())
                chain.push_back(location->getScope()->getSubprogram());
            std::reverse(chain.begin(), chain.end());
            for (size_t i = 0; i + 1 < chain.size(); ++i) {
                if (chain[i] == nullptr || !chain[i]->getName().starts_with("operator()")) continue;
                const DISubprogram* kernel = chain[i + 1];
                if (kernel == nullptr) break;
                return (kernel->getName() + " (" + kernel->getFilename() + ":" + Twine(kernel->getLine()) + ")").str();
            }
        }
    return demangle(thread.getName().str());
}

void report(const CallInst& call, const std::string& kernel, const std::string& outcome, bool compiled) {
    OptimizationRemarkEmitter emitter(call.getFunction());
    if (compiled)
        emitter.emit(OptimizationRemark(remark_name, "Compiled", &call) << "kernel " << kernel << ": " << outcome);
    else
        emitter.emit(OptimizationRemarkMissed(remark_name, "FiberPath", &call) << "kernel " << kernel << ": " << outcome);
    if (const char* remarks = std::getenv("QIRCU_KERNEL_REMARKS"); remarks != nullptr && *remarks != '\0' && *remarks != '0')
        errs() << "qircu kernel compiler: " << kernel << ": " << outcome << "\n";
}

void tidy(Function& block, FunctionAnalysisManager& analyses) {
    FunctionPassManager passes;
    passes.addPass(SROAPass(SROAOptions::ModifyCFG));
    passes.addPass(EarlyCSEPass(true));
    passes.addPass(InstCombinePass());
    passes.addPass(SimplifyCFGPass());
    passes.addPass(createFunctionToLoopPassAdaptor(LICMPass(LICMOptions()), /*UseMemorySSA=*/true));
    passes.addPass(InstCombinePass());
    passes.run(block, analyses);
}

// A branch on a block-uniform value inside a nest takes the same way for
// every thread: one copy of the nest per way lets each vectorise.
void unswitch_uniform_branches(Function& block, FunctionAnalysisManager& analyses) {
    FunctionPassManager passes;
    passes.addPass(createFunctionToLoopPassAdaptor(SimpleLoopUnswitchPass(/*NonTrivial=*/true), /*UseMemorySSA=*/true));
    passes.addPass(SimplifyCFGPass());
    passes.addPass(InstCombinePass());
    // What each copy's threads read alike (the launch's arguments) leaves the nest.
    passes.addPass(createFunctionToLoopPassAdaptor(LICMPass(LICMOptions()), /*UseMemorySSA=*/true));
    passes.run(block, analyses);
}

struct compiled_thread {
    Function* block = nullptr;
    std::string outcome;
    std::string kernel;
};

compiled_thread compile_copy(Function& thread, FunctionAnalysisManager& analyses, bool follow_threads) {
    analysis found = analyse_thread_body(thread);
    if (!found.refusal.empty()) return {nullptr, "fiber path: " + found.refusal, ""};
    SmallPtrSet<Instruction*, 16> serial;
    region_function regions = build_region_function(thread, found.body, serial);
    // Threads that keep much across barriers would make each CPU thread hold
    // their slots for a whole block: the fiber path keeps it on their stacks.
    constexpr uint64_t most_slot_bytes = 16 * 1024;
    uint64_t slot_bytes = 0;
    for (uint64_t size : regions.layout.field_sizes) slot_bytes += size;
    if (slot_bytes > most_slot_bytes) {
        regions.function->eraseFromParent();
        return {nullptr, "fiber path: its threads keep " + std::to_string(slot_bytes) + " bytes each across barriers", ""};
    }
    const size_t barriers = regions.barrier_kinds.size();
    regions.follows_threads = follow_threads;
    Function* block = build_block_function(thread, regions);
    std::string problem;
    raw_string_ostream problems(problem);
    if (verifyFunction(*block, &problems)) {
        analyses.clear(*block, block->getName());
        block->eraseFromParent();
        return {nullptr, "fiber path: the compiled block is not valid: " + problem, ""};
    }
    tidy(*block, analyses);
    unswitch_uniform_branches(*block, analyses);
    widen_guarded_indices(*block);
    if (follow_threads) mark_unshared_accesses(*block);
    std::string outcome = barriers == 0 ? "compiled: one loop over the block's threads"
                                        : "compiled: " + std::to_string(barriers + 1) + " barrier regions";
    if (regions.guard) outcome += ", bounded by its guard on the thread index";
    if (regions.early_exit) outcome += ", threads may return before a barrier";
    if (const size_t strides = barriers - regions.barrier_count - regions.warp_count; strides > 0)
        outcome += ", " + std::to_string(strides) + " grid-stride loop(s) round by round, " +
                   std::to_string(regions.strides_by_round) + " indexed by the round";
    if (regions.block_ranges) outcome += ", runs of blocks in one pass";
    if (follow_threads) outcome += ", its threads one at a time for the race check";
    return {block, outcome, ""};
}

// Inlines what the thread calls, as deep as it goes within a budget: what a
// device thread does must be in view for its block to be compiled.
void inline_callees(Function& work) {
    constexpr unsigned budget = 50000;
    for (bool inlined = true; inlined && work.getInstructionCount() < budget;) {
        inlined = false;
        SmallVector<CallBase*, 16> calls;
        for (Instruction& instruction : instructions(work))
            if (auto* call = dyn_cast<CallBase>(&instruction))
                if (Function* callee = call->getCalledFunction();
                    callee && !callee->isDeclaration() && callee != &work && !callee->isVarArg() &&
                    !callee->hasFnAttribute(Attribute::NoInline) && !is_block_barrier(*callee))
                    calls.push_back(call);
        for (CallBase* call : calls) {
            InlineFunctionInfo info;
            inlined |= InlineFunction(*call, info).isSuccess();
        }
    }
}

// One address of each built-in, taken on entry: the copies that inlining
// leaves, merged through phis, become one value that the analysis can follow.
void merge_builtin_addresses(Function& work) {
    DenseMap<GlobalValue*, IntrinsicInst*> first;
    SmallVector<IntrinsicInst*, 16> copies;
    for (Instruction& instruction : instructions(work))
        if (auto* intrinsic = dyn_cast<IntrinsicInst>(&instruction);
            intrinsic && intrinsic->getIntrinsicID() == Intrinsic::threadlocal_address)
            if (auto* global = dyn_cast<GlobalValue>(intrinsic->getArgOperand(0)); global && builtin_of(*global))
                copies.push_back(intrinsic);
    for (IntrinsicInst* copy : copies) {
        auto* global = cast<GlobalValue>(copy->getArgOperand(0));
        auto [entry, fresh] = first.try_emplace(global, copy);
        if (fresh) {
            copy->moveBefore(&*work.getEntryBlock().getFirstInsertionPt());
        } else {
            copy->replaceAllUsesWith(entry->second);
            copy->eraseFromParent();
        }
    }
}

// The yields that atomics and fences make after many polls of one address
// give the block's other threads their turn on the fiber path. A compiled
// block runs each thread through to its next boundary, and loops that wait
// for other threads are refused: the yields are dropped.
void drop_polling_yields(Function& work) {
    SmallVector<CallInst*, 8> yields;
    for (Instruction& instruction : instructions(work))
        if (auto* call = dyn_cast<CallInst>(&instruction))
            if (const Function* callee = call->getCalledFunction();
                callee && callee->getName() == "_ZN12qircu_hostrt17yield_after_pollsEv")
                yields.push_back(call);
    for (CallInst* call : yields) call->eraseFromParent();
}

// What the fiber path keeps for itself in thread-local variables: the
// barriers' source lines, which its barrier check reads when a thread waits,
// and the polls of one address before a thread gives way. A compiled block
// never waits in the runtime nor gives way, so the stores are dropped (in a
// grid-stride loop's nests they would be made for every thread each round).
void drop_fiber_bookkeeping(Function& work) {
    SmallVector<StoreInst*, 8> stores;
    for (Instruction& instruction : instructions(work))
        if (auto* store = dyn_cast<StoreInst>(&instruction); store && !store->isVolatile()) {
            const Value* object = getUnderlyingObject(store->getPointerOperand());
            if (const auto* address = dyn_cast<IntrinsicInst>(object);
                address && address->getIntrinsicID() == Intrinsic::threadlocal_address)
                object = address->getArgOperand(0);
            if (isa<GlobalValue>(object) && is_fiber_bookkeeping(object->getName())) stores.push_back(store);
        }
    for (StoreInst* store : stores) store->eraseFromParent();
}

compiled_thread compile(Function& thread, FunctionAnalysisManager& analyses) {
    // The work is done on a copy: the thread function itself stays as it is
    // for the fiber path.
    ValueToValueMapTy map;
    Function* work = CloneFunction(&thread, map);
    work->setLinkage(GlobalValue::InternalLinkage);
    work->setComdat(nullptr);
    inline_callees(*work);
    const bool checkable = keeps_barrier_check(*work);
    drop_polling_yields(*work);
    drop_fiber_bookkeeping(*work);
    merge_builtin_addresses(*work);
    tidy(*work, analyses);
    // Before compiling, which makes the shared memory's address a parameter.
    const bool shared = may_touch_shared_memory(*work);
    const bool instrumented = work->hasFnAttribute(Attribute::SanitizeThread);
    compiled_thread result = compile_copy(*work, analyses, shared && instrumented);
    if (result.block != nullptr && !checkable) {
        decline_under_check(*result.block, block_threads_barrier_check);
        analyses.clear(*result.block, result.block->getName());
        result.outcome += "; thread by thread under the barrier check (a barrier's line chosen as it runs, or a "
                          "warp operation of part of the warp)";
    }
    // The race check follows each thread's accesses to shared memory, which
    // only instrumented code reports (its block tells the check which thread
    // runs); a block that makes none has nothing for it to see.
    if (result.block != nullptr && shared && !instrumented) {
        decline_under_check(*result.block, block_threads_race_check);
        analyses.clear(*result.block, result.block->getName());
    }
    result.kernel = kernel_name(*work);
    analyses.clear(*work, work->getName());
    work->eraseFromParent();
    return result;
}

// Where the fiber path runs a thread's body: the thread function, and the
// kernel it calls where that was not inlined.
void note_fiber_polling(Function& thread) {
    note_polling_loops(thread);
    SmallPtrSet<Function*, 4> callees;
    for (Instruction& instruction : instructions(thread))
        if (auto* call = dyn_cast<CallBase>(&instruction))
            if (Function* callee = call->getCalledFunction(); callee && !callee->isDeclaration())
                callees.insert(callee);
    for (Function* callee : callees) note_polling_loops(*callee);
}

struct compile_kernels : PassInfoMixin<compile_kernels> {
    PreservedAnalyses run(Module& module, ModuleAnalysisManager& module_analyses) {
        Function* marker = module.getFunction(compiled_block_marker);
        if (marker == nullptr) return PreservedAnalyses::all();
        FunctionAnalysisManager& analyses =
            module_analyses.getResult<FunctionAnalysisManagerModuleProxy>(module).getManager();
        DenseMap<Function*, compiled_thread> done;
        bool changed = false;
        for (User* user : make_early_inc_range(marker->users())) {
            auto* call = dyn_cast<CallInst>(user);
            if (call == nullptr || call->getCalledFunction() != marker || call->arg_size() != 3) continue;
            auto* thread = dyn_cast<Function>(call->getArgOperand(0)->stripPointerCasts());
            compiled_thread result{nullptr, "fiber path: the thread body is not known here", "?"};
            if (thread != nullptr) {
                auto [entry, fresh] = done.try_emplace(thread);
                if (fresh) {
                    entry->second = compile(*thread, analyses);
                    if (entry->second.block == nullptr) note_fiber_polling(*thread);
                }
                result = entry->second;
            }
            report(*call, result.kernel, result.outcome, result.block != nullptr);
            // The launch's loop over the block's threads starts the fiber path.
            if (result.block == nullptr) note_polling_loops(*call->getFunction());
            IRBuilder<> builder(call);
            Value* ran = builder.getFalse();
            if (result.block != nullptr) ran = builder.CreateCall(result.block, {call->getArgOperand(1), call->getArgOperand(2)});
            call->replaceAllUsesWith(ran);
            call->eraseFromParent();
            changed = true;
        }
        return changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
    }
};

}  // namespace
}  // namespace qircu_compiler

// LLVM's C API names the version of the LLVM the plugin is loaded into;
// LLVM before 16 lacks it, hence the weak reference.
extern "C" void LLVMGetVersion(unsigned* major, unsigned* minor, unsigned* patch) __attribute__((weak));

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
    unsigned major = 0, minor = 0, patch = 0;
    if (LLVMGetVersion != nullptr) LLVMGetVersion(&major, &minor, &patch);
    if (major != LLVM_VERSION_MAJOR) {
        // Nothing of this LLVM may be called: report with the C library alone.
        std::fprintf(stderr,
                     "qircu kernel compiler: built for LLVM %d, loaded into %s: not used, kernels stay on the fiber "
                     "path (use clang %d, or build the plugin with this compiler's LLVM)\n",
                     LLVM_VERSION_MAJOR, major == 0 ? "an LLVM older than 16" : ("LLVM " + std::to_string(major)).c_str(),
                     LLVM_VERSION_MAJOR);
        return {LLVM_PLUGIN_API_VERSION, "qircu-kernel-compiler", "refused", [](PassBuilder&) {}};
    }
    return {LLVM_PLUGIN_API_VERSION, "qircu-kernel-compiler", LLVM_VERSION_STRING, [](PassBuilder& builder) {
                builder.registerOptimizerEarlyEPCallback([](ModulePassManager& passes, OptimizationLevel level) {
                    if (level != OptimizationLevel::O0) passes.addPass(qircu_compiler::compile_kernels());
                });
            }};
}
