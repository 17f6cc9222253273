// QIRCU_CHECK: which checks run (the one parser of its names), and where
// their reports go. Reports are printed as compute-sanitizer prints them,
// each line under "========= ", and kept for the test controls; at exit the
// process prints the error summary and, when any error was reported, exits
// with the error exit code.
#include "checks.hpp"

#include "check_leak.hpp"
#include "check_memory.hpp"
#include "qircu_hostrt_check_control.hpp"
#include "qircu_hostrt_control.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace qircu_hostrt {
namespace {

constexpr int default_exit_code = 1;

struct check_state {
    unsigned int from_environment = 0;
    int exit_code = default_exit_code;
    std::mutex mutex;
    std::vector<std::string> reports;  // not yet taken by the test controls
    std::size_t errors = 0;            // reported and not taken
};

// -1: as the checks in force say; 0 or 1: as the test control set it.
std::atomic<int> poison_override{-1};

void finish_checks();
void register_exit_handler();

// Never destroyed: reports may come from the exit handler and from threads
// that end during the process's exit.
check_state& state() {
    static check_state& s = [] {
        auto* created = new check_state;
        std::string unknown;
        created->from_environment = parse_checks(std::getenv("QIRCU_CHECK"), &created->exit_code, &unknown);
        if (!unknown.empty()) std::fprintf(stderr, "========= QIRCU_CHECK: unknown check(s) %s\n", unknown.c_str());
        if (created->from_environment != 0) register_exit_handler();
        if ((created->from_environment & static_cast<unsigned int>(check::memory)) != 0) prepare_memory_check();
        return std::ref(*created);
    }();
    return s;
}

void register_exit_handler() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(finish_checks); });
}

void print_lines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start || end != std::string::npos) out += "========= " + text.substr(start, stop - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::fputs(out.c_str(), stderr);
}

// At exit: what is still alive leaks; the summary, when a check is on or
// reported an error.
void finish_checks() {
    check_state& s = state();
    if (check_on(check::leak)) report_leaks(-1);
    std::size_t errors;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        errors = s.errors;
    }
    if (errors == 0 && enabled_checks() == 0) return;
    print_lines("ERROR SUMMARY: " + std::to_string(errors) + (errors == 1 ? " error" : " errors"));
    if (errors != 0 && s.exit_code != 0) {
        std::fflush(nullptr);
        _exit(s.exit_code);
    }
}

bool same_word(const char* begin, const char* end, const char* word) {
    return static_cast<std::size_t>(end - begin) == std::strlen(word) && std::strncmp(begin, word, end - begin) == 0;
}

// The name inside a mangled one's prefix ("_Z10cudaMallocIfE..." gives
// "cudaMallocIfE..."), or the plain name.
const char* unmangled_start(const char* name) {
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    name += 2;
    if (*name == 'N') ++name;
    while (*name >= '0' && *name <= '9') ++name;
    return name;
}

// A CUDA API function, template forms too.
bool api_name(const char* name) { return std::strncmp(unmangled_start(name), "cuda", 4) == 0; }

// The runtime's: an API function or one in namespace qircu_hostrt.
bool runtime_name(const char* name) {
    return api_name(name) || std::strncmp(unmangled_start(name), "qircu_hostrt", 12) == 0;
}

}  // namespace

unsigned int parse_checks(const char* list, int* exit_code, std::string* unknown) {
    struct named {
        const char* name;
        const char* tool_name;
        check which;
    };
    static const named names[] = {
        {"memory", "memcheck", check::memory}, {"race", "racecheck", check::race}, {"sync", "synccheck", check::sync},
        {"init", "initcheck", check::init},    {"leak", "leakcheck", check::leak},
    };
    unsigned int checks = 0;
    if (list == nullptr) return 0;
    for (const char* item = list; *item != '\0';) {
        const char* end = item + std::strcspn(item, ",");
        bool known = end == item;
        if (same_word(item, end, "all")) {
            for (const named& n : names) checks |= static_cast<unsigned int>(n.which);
            known = true;
        }
        for (const named& n : names)
            if (same_word(item, end, n.name) || same_word(item, end, n.tool_name)) {
                checks |= static_cast<unsigned int>(n.which);
                known = true;
            }
        if (end - item > 9 && std::strncmp(item, "exitcode=", 9) == 0) {
            char* parsed = nullptr;
            const long code = std::strtol(item + 9, &parsed, 10);
            if (parsed == end && code >= 0 && code <= 255) {
                *exit_code = static_cast<int>(code);
                known = true;
            }
        }
        if (!known) {
            if (!unknown->empty()) *unknown += ",";
            unknown->append(item, end);
        }
        item = *end == ',' ? end + 1 : end;
    }
    return checks;
}

// Read before main: a resource made by a static constructor of another
// object file may miss the checks.
std::atomic<unsigned int> enabled_check_bits{state().from_environment};

bool check_requested(const char* name) {
    int exit_code = default_exit_code;
    std::string unknown;
    const unsigned int named = parse_checks(name, &exit_code, &unknown);
    return named != 0 && (state().from_environment & named) == named;
}

bool poison_fresh_memory() {
    const int forced = poison_override.load(std::memory_order_relaxed);
    return forced < 0 ? check_on(check::init) : forced != 0;
}

void set_fresh_memory_poison(bool poison) { poison_override.store(poison ? 1 : 0, std::memory_order_relaxed); }

void report_check_error(const std::string& text) {
    check_state& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.reports.push_back(text);
        ++s.errors;
    }
    print_lines(text);
}

void report_check_note(const std::string& text) { print_lines(text); }

const void* user_caller(const void* caller) {
    void* frames[64];
    const int depth = backtrace(frames, 64);
    // Past the runtime's frames: many of its internal ones have no names,
    // its API calls have. The caller is the frame after the first API call
    // and the runtime's named frames right above it; with no API frame (link-
    // time optimisation inlined it into its caller), the frame after the
    // first of the runtime's named frames and those right above it.
    const auto named_as = [&](int k, bool (*test)(const char*)) {
        Dl_info info;
        return dladdr(frames[k], &info) != 0 && info.dli_sname != nullptr && test(info.dli_sname);
    };
    for (bool (*entry)(const char*) : {&api_name, &runtime_name}) {
        int k = 0;
        while (k < depth && !named_as(k, entry)) ++k;
        if (k == depth) continue;
        while (k < depth && named_as(k, &runtime_name)) ++k;
        return k < depth ? frames[k] : caller;
    }
    return caller;
}

std::string describe_caller(const void* frame) {
    char line[512];
    Dl_info info;
    if (dladdr(frame, &info) == 0 || info.dli_fname == nullptr) {
        std::snprintf(line, sizeof line, "at %p", frame);
        return line;
    }
    const char* object = std::strrchr(info.dli_fname, '/');
    object = object != nullptr ? object + 1 : info.dli_fname;
    const auto address = reinterpret_cast<std::uintptr_t>(frame);
    const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (info.dli_sname == nullptr) {
        std::snprintf(line, sizeof line, "at %s+0x%zx", object, static_cast<std::size_t>(address - base));
        return line;
    }
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
    const char* name = status == 0 ? demangled.get() : info.dli_sname;
    std::snprintf(line, sizeof line, "at %s+0x%zx (%s+0x%zx)", name,
                  static_cast<std::size_t>(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr)), object,
                  static_cast<std::size_t>(address - base));
    return line;
}

void reset_checks() {
    check_state& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.reports.clear();
        s.errors = 0;
    }
    enabled_check_bits.store(s.from_environment, std::memory_order_relaxed);
    poison_override.store(-1, std::memory_order_relaxed);
    reset_leak_records();
}

void set_checks(const char* list) {
    check_state& s = state();
    std::string unknown;
    const unsigned int checks = list == nullptr ? s.from_environment : parse_checks(list, &s.exit_code, &unknown);
    if (checks != 0) register_exit_handler();
    if ((checks & static_cast<unsigned int>(check::memory)) != 0) prepare_memory_check();
    enabled_check_bits.store(checks, std::memory_order_relaxed);
}

std::vector<std::string> take_check_reports() {
    check_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::string> taken;
    taken.swap(s.reports);
    s.errors = 0;
    return taken;
}

}  // namespace qircu_hostrt
