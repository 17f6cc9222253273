// What a device thread's body may hold to be compiled into loops over the
// block's threads. Everything it does must be visible: no call that could
// read the built-in indices, wait or switch threads, except the barriers the
// compiler splits the body at and C math functions.
#include "kernel_compiler.hpp"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/StringSet.h>
#include <llvm/Demangle/Demangle.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Operator.h>

using namespace llvm;

namespace qircu_compiler {

// Matches by exact, unmangled name, and the thread-local test comes first, so an ordinary global
// called blockDim is no built-in. A thread-local that gets nullopt here counts as possible shared
// memory in may_touch_shared_memory.
std::optional<builtin> builtin_of(const GlobalValue& global) {
    if (!global.isThreadLocal()) return std::nullopt;
    const StringRef name = global.getName();
    if (name == "threadIdx") return builtin::thread_index;
    if (name == "blockIdx") return builtin::block_index;
    if (name == "blockDim") return builtin::block_dim;
    if (name == "gridDim") return builtin::grid_dim;
    return std::nullopt;
}

// The prefix stops where the mangled parameter list begins, so overloads of the barrier match
// whatever their parameters.
bool is_block_barrier(const Function& callee) {
    return callee.getName().starts_with("_ZN12qircu_hostrt13block_barrierE");
}

// Compares the whole mangled name, parameter types included. If the runtime's signature changes,
// this stops matching and refusal_of_call refuses the kernel as calling an unknown function.
bool is_warp_collective(const Function& callee) {
    return callee.getName() == "_ZN12qircu_hostrt15warp_collectiveENS_9warp_kindEjyii";
}

bool is_dynamic_shared_memory(const Function& callee) {
    return callee.getName() == "_ZN12qircu_hostrt21dynamic_shared_memoryEv";
}

// A function with a body in this module is not taken for the C library's, even under the same
// name. The set is built once, on the first call.
bool is_math_function(const Function& callee) {
    static const StringSet<> names = [] {
        StringSet<> set;
        for (const char* base :
             {"sin",   "cos",   "tan",    "asin",  "acos",      "atan",  "atan2", "sinh",  "cosh",  "tanh",
              "asinh", "acosh", "atanh",  "exp",   "exp2",      "exp10", "expm1", "log",   "log2",  "log10",
              "log1p", "logb",  "pow",    "sqrt",  "cbrt",      "hypot", "erf",   "erfc",  "lgamma", "tgamma",
              "fmod",  "remainder", "floor", "ceil", "trunc",   "round", "rint",  "nearbyint", "fma", "fmin",
              "fmax",  "fdim",  "fabs",   "copysign", "ldexp",  "scalbn", "ilogb", "lround", "llround", "lrint",
              "llrint", "nextafter"}) {
            set.insert(base);
            // From "sin" come "sin" and "sinf"; the long double form "sinl" is not in the set, so
            // a call to it is refused.
            set.insert((Twine(base) + "f").str());
        }
        return set;
    }();
    return callee.isDeclaration() && names.contains(callee.getName());
}

namespace {

// The built-in's field loaded at `offset` bytes, or false when the use is not
// a plain load of one of its 32-bit fields.
bool is_field_load(const User* user, uint64_t offset) {
    // The offsets that pass are 0, 4 and 8, the x, y and z fields. A negative offset arrives as a
    // huge unsigned number and fails the bound.
    const auto* load = dyn_cast<LoadInst>(user);
    return load != nullptr && !load->isVolatile() && load->getType()->isIntegerTy(32) && offset % 4 == 0 &&
           offset < 12;
}

// The built-in's address (what llvm.threadlocal.address gives) is only loaded from.
bool only_loaded(const Instruction& address) {
    // Follows one level of constant-offset address arithmetic: a load at offset 8 passes, while a
    // store, a call argument, a variable offset or a second GEP on top of the first makes the
    // answer false.
    const DataLayout& layout = address.getModule()->getDataLayout();
    for (const User* user : address.users()) {
        if (is_field_load(user, 0)) continue;
        const auto* gep = dyn_cast<GEPOperator>(user);
        APInt offset(64, 0);
        if (gep == nullptr || !gep->accumulateConstantOffset(layout, offset)) return false;
        for (const User* field_user : gep->users())
            if (!is_field_load(field_user, offset.getZExtValue())) return false;
    }
    return true;
}

// Without debug information the result is empty, and the refusal then starts with the reason
// itself.
std::string describe(const Instruction& instruction) {
    std::string text;
    raw_string_ostream out(text);
    if (const DebugLoc& location = instruction.getDebugLoc())
        out << location->getFilename() << ":" << location.getLine() << ": ";
    return text;
}

// Why a call keeps the thread on the fiber path; empty when the compiler handles it.
std::string refusal_of_call(const CallBase& call, thread_body& body) {
    // The order matters: inline assembly has no called function either, so it is tested before the
    // null callee to get its own reason. With invoke and callbr gone here, the casts to CallInst
    // below hold.
    if (isa<InvokeInst>(call) || isa<CallBrInst>(call)) return "it may throw into the kernel";
    if (call.isInlineAsm()) return "it holds inline assembly";
    const Function* callee = call.getCalledFunction();
    if (callee == nullptr) return "it makes an indirect call";
    if (const auto* intrinsic = dyn_cast<IntrinsicInst>(&call)) {
        switch (intrinsic->getIntrinsicID()) {
        case Intrinsic::stacksave:
        case Intrinsic::stackrestore:
            return "it allocates on the stack as it runs";
        // The address of a thread-local other than the built-ins is accepted, however it is used.
        case Intrinsic::threadlocal_address:
            if (const auto* global = dyn_cast<GlobalValue>(intrinsic->getArgOperand(0));
                global != nullptr && builtin_of(*global) && !only_loaded(*intrinsic))
                return "it takes the address of a built-in index";
            return "";
        default:
            return "";
        }
    }
    if (is_block_barrier(*callee)) {
        // The kind must be known while compiling, because region_function records one fixed
        // barrier_kind per boundary.
        if (!isa<ConstantInt>(call.getArgOperand(0))) return "a barrier's kind is not constant";
        body.barriers.push_back(const_cast<CallInst*>(cast<CallInst>(&call)));
        return "";
    }
    if (is_warp_collective(*callee)) {
        if (!isa<ConstantInt>(call.getArgOperand(0))) return "a warp operation's kind is not constant";
        body.warp_operations.push_back(const_cast<CallInst*>(cast<CallInst>(&call)));
        return "";
    }
    if (is_dynamic_shared_memory(*callee)) {
        body.uses_dynamic_shared = true;
        return "";
    }
    if (is_math_function(*callee)) return "";
    return "it calls " + demangle(callee->getName().str());
}

}  // namespace

namespace {

// Whether `value` is, or a constant expression built on, a thread-local
// variable other than the built-ins.
bool names_thread_local(const Value* value, SmallPtrSetImpl<const Constant*>& seen) {
    if (const auto* global = dyn_cast<GlobalValue>(value)) return global->isThreadLocal() && !builtin_of(*global);
    const auto* constant = dyn_cast<ConstantExpr>(value);
    // `seen` is shared by the whole scan, so a constant expression is walked once. False on a
    // second sight is right, because a true answer would already have ended the scan.
    if (constant == nullptr || !seen.insert(constant).second) return false;
    for (const Use& operand : constant->operands())
        if (names_thread_local(operand.get(), seen)) return true;
    return false;
}

}  // namespace

// Looks at the function's own instructions and does not descend into callees, so they must be
// inlined first. Naming such a variable is enough; no access to it has to be found.
bool may_touch_shared_memory(const Function& thread) {
    SmallPtrSet<const Constant*, 8> seen;
    for (const BasicBlock& block : thread)
        for (const Instruction& instruction : block) {
            if (const auto* call = dyn_cast<CallBase>(&instruction))
                if (const Function* callee = call->getCalledFunction(); callee && is_dynamic_shared_memory(*callee))
                    return true;
            for (const Use& operand : instruction.operands())
                if (names_thread_local(operand.get(), seen)) return true;
        }
    return false;
}

// Checks the body's shape, then scans it instruction by instruction, with refusal_of_call filling
// result.body on the way. The first refusal ends the scan and leaves that body partly filled, so
// callers must look at `refusal` before using it.
analysis analyse_thread_body(Function& thread) {
    analysis result;
    if (thread.isDeclaration()) {
        result.refusal = "its body is not in this translation unit";
        return result;
    }
    if (thread.arg_size() != 1 || !thread.getReturnType()->isVoidTy()) {
        result.refusal = "the thread body is not the launch's own";
        return result;
    }
    for (BasicBlock& block : thread) {
        for (Instruction& instruction : block) {
            std::string why;
            // An alloca passes if it has a constant size and stands in the entry block; one inside
            // a loop would take more stack on each pass.
            if (const auto* call = dyn_cast<CallBase>(&instruction))
                why = refusal_of_call(*call, result.body);
            else if (const auto* alloca = dyn_cast<AllocaInst>(&instruction); alloca && !alloca->isStaticAlloca())
                why = "it allocates on the stack as it runs";
            // A built-in may be named as an operand of an intrinsic, where refusal_of_call checks
            // what becomes of its address. A load straight from the variable is refused, and this
            // reason replaces one found above.
            for (const Use& operand : instruction.operands())
                if (const auto* global = dyn_cast<GlobalValue>(operand.get());
                    global && builtin_of(*global) && !isa<IntrinsicInst>(instruction))
                    why = "it uses a built-in index other than by loading it";
            if (!why.empty()) {
                result.refusal = describe(instruction) + why;
                return result;
            }
        }
    }
    // In a loop over the threads, one that spins keeps the later threads from running, so the
    // write it waits for might not come. The test needs the whole function's loops and therefore
    // follows the scan.
    if (!polling_exits(thread).empty()) result.refusal = "it waits in a loop for memory that another thread may change";
    return result;
}

}  // namespace qircu_compiler
