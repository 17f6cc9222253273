// Kernel and variable names for the checks' reports. A launch site's text
// names most kernels; a kernel known by address, and every static __shared__
// variable, is found in the program's symbol table (.symtab, which holds the
// local and anonymous-namespace symbols that dladdr cannot see; .dynsym when
// the program is stripped), read once, when a report first needs it.
#include "check_names.hpp"

#include "block.hpp"
#include "checks.hpp"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qircu_hostrt {
namespace {

// One thread-local variable of the program. The name stays mangled until variable_name() turns it
// into report text, and the size is never zero, since read_symbols() skips empty symbols.
struct tls_symbol {
    std::size_t size;
    std::string name;
};

// Both maps are filled with emplace, so when several symbols share an address or an offset, the
// first in the table gives the name.
struct program_symbols {
    std::map<std::uintptr_t, std::string> functions;  // by run-time address
    std::map<std::size_t, tls_symbol> tls;            // by offset in the TLS block
    bool full_table = false;                          // .symtab, not only .dynsym
    std::vector<unsigned char> tls_covered;           // per byte of the TLS block: in a variable
};

// The program's load bias, to be added to a symbol's value to get its run-time address; zero for
// an executable linked at fixed addresses.
std::uintptr_t program_base() {
    std::uintptr_t base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
            return 1;  // the program is the first object
        },
        &base);
    return base;
}

// A failure at any step leaves `out` empty rather than reporting: look-ups then find nothing, and
// reports fall back on addresses and byte offsets.
void read_symbols(program_symbols& out) {
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    void* image = fstat(fd, &st) == 0
                      ? mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                      : MAP_FAILED;
    // The mapping outlives the descriptor, so it can be closed before the result is looked at, on
    // both paths.
    close(fd);
    if (image == MAP_FAILED) return;
    const auto size = static_cast<std::size_t>(st.st_size);
    const auto* bytes = static_cast<const unsigned char*>(image);
    const auto* header = static_cast<const Elf64_Ehdr*>(image);
    // The size test comes first because the later operands read header fields from the mapping.
    const bool elf64 = size >= sizeof(Elf64_Ehdr) && std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
                       header->e_ident[EI_CLASS] == ELFCLASS64 &&
                       header->e_shoff + std::size_t(header->e_shnum) * sizeof(Elf64_Shdr) <= size;
    if (elf64) {
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
        const Elf64_Shdr* table = nullptr;
        // A .symtab replaces a .dynsym already found, while a .dynsym is taken only if nothing
        // was, so the order of the sections does not matter.
        for (unsigned int k = 0; k < header->e_shnum; ++k)
            if (sections[k].sh_type == SHT_SYMTAB || (sections[k].sh_type == SHT_DYNSYM && table == nullptr))
                table = &sections[k];
        // For a symbol table, sh_link is the index of the section that holds its names; both
        // sections must lie inside the mapping, as they are read in place below.
        const bool valid = table != nullptr && table->sh_link < header->e_shnum &&
                           table->sh_offset + table->sh_size <= size &&
                           sections[table->sh_link].sh_offset + sections[table->sh_link].sh_size <= size;
        if (valid) {
            out.full_table = table->sh_type == SHT_SYMTAB;
            const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + table->sh_offset);
            const char* names = reinterpret_cast<const char*>(bytes + sections[table->sh_link].sh_offset);
            const std::size_t names_size = sections[table->sh_link].sh_size;
            const std::uintptr_t base = program_base();
            for (std::size_t k = 0; k < table->sh_size / sizeof(Elf64_Sym); ++k) {
                const Elf64_Sym& s = symbols[k];
                // Undefined symbols belong to other objects, so their values locate nothing in
                // this program.
                if (s.st_name == 0 || s.st_name >= names_size || s.st_shndx == SHN_UNDEF) continue;
                const char* name = names + s.st_name;
                // A function's value needs the load bias to match a run-time address; a TLS
                // symbol's value is already its offset in the block and is kept as it is.
                if (ELF64_ST_TYPE(s.st_info) == STT_FUNC)
                    out.functions.emplace(base + s.st_value, name);
                else if (ELF64_ST_TYPE(s.st_info) == STT_TLS && s.st_size != 0)
                    out.tls.emplace(static_cast<std::size_t>(s.st_value),
                                    tls_symbol{static_cast<std::size_t>(s.st_size), name});
            }
            // The vector only grows, and resize fills with zeros, so gaps stay 0: variables of 4
            // bytes at 0 and 8 bytes at 8 give 16 entries, with 4 to 7 zero.
            for (const auto& [offset, symbol] : out.tls) {
                if (out.tls_covered.size() < offset + symbol.size) out.tls_covered.resize(offset + symbol.size);
                std::fill_n(out.tls_covered.begin() + static_cast<std::ptrdiff_t>(offset), symbol.size, 1);
            }
        }
    }
    // The maps hold copies of the names, so nothing points into the mapping any more.
    munmap(image, size);
}

// Set only on the thread that does the reading; others that wait for the table meanwhile still see
// false.
thread_local bool reading = false;

// Never destroyed: reports may come at exit.
const program_symbols& symbols() {
    // The static's initialisation runs once and makes other threads wait. The same thread must not
    // call symbols() again during it, which is what `reading` lets the checks avoid.
    static const program_symbols& s = []() -> const program_symbols& {
        auto* read = new program_symbols;
        reading = true;
        read_symbols(*read);
        reading = false;
        return *read;
    }();
    return s;
}

std::string demangled(const std::string& name) {
    int status = 0;
    // The demangler's buffer comes from malloc, hence std::free. A name that is not mangled, such
    // as an extern "C" one, fails and is returned unchanged.
    const std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 ? std::string(text.get()) : name;
}

// "(anonymous namespace)::" dropped, as a launch site would not write it.
std::string without_anonymous(std::string name) {
    const std::string anonymous = "(anonymous namespace)::";
    // The search resumes where the text was erased, as another occurrence may have moved there.
    for (std::size_t at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous, at))
        name.erase(at, anonymous.size());
    return name;
}

// "void ns::f<int>(float*)" (a template's name gives its return type) as
// "ns::f<int>".
std::string without_parameters(std::string name) {
    if (!name.empty() && name.back() == ')') {
        int depth = 0;
        // Walks back to the parenthesis that matches the last one, so nested ones are passed over:
        // "f(void (*)(int))" becomes "f".
        for (std::size_t k = name.size(); k-- > 0;) {
            depth += name[k] == ')' ? 1 : name[k] == '(' ? -1 : 0;
            if (depth == 0) {
                name.erase(k);
                break;
            }
        }
    }
    name = without_anonymous(name);
    int depth = 0;
    // Only a space outside brackets ends the return type: "void f<unsigned int>" gives "f<unsigned
    // int>", not "int>".
    for (std::size_t k = name.size(); k-- > 0;) {
        depth += name[k] == '>' || name[k] == ')' ? 1 : name[k] == '<' || name[k] == '(' ? -1 : 0;
        if (depth == 0 && name[k] == ' ') return name.substr(k + 1);
    }
    return name;
}

// A launch site's text: QIRCU_LAUNCH((k<A, B>), ...) and the translation's
// chevrons give it in parentheses.
std::string site_text(const char* text) {
    std::string name(text);
    const auto trim = [&name] {
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    };
    trim();
    while (name.size() >= 2 && name.front() == '(' && name.back() == ')') {
        int depth = 0;
        bool encloses = true;
        // The last character is left out, since depth falls to zero there even for an enclosing
        // pair. "(a)(b)" reaches zero at its third character and keeps its parentheses.
        for (std::size_t k = 0; k + 1 < name.size() && encloses; ++k) {
            depth += name[k] == '(' ? 1 : name[k] == ')' ? -1 : 0;
            encloses = depth > 0;
        }
        if (!encloses) break;
        name = name.substr(1, name.size() - 2);
        trim();
    }
    return name;
}

// A thread-local variable's symbol as reports name the __shared__ variable:
// a function's own, "kernel(params)::s", is s.
std::string variable_name(const std::string& symbol) {
    std::string name = demangled(symbol);
    // The last ")::" is taken, so the innermost scope is cut; this also cuts "ns::(anonymous
    // namespace)::s" to "s", while "ns::s" stays whole.
    const std::size_t scope = name.rfind(")::");
    if (scope != std::string::npos) name.erase(0, scope + 3);
    return without_anonymous(name);
}

}  // namespace

// Goes from the cheapest source to the last resort: the symbol table is read only for a kernel
// known by address alone.
std::string kernel_name(const device_thread_body& body) {
    if (body.kernel != nullptr) return site_text(body.kernel);
    if (body.kernel_address == nullptr) return "(unknown)";
    const program_symbols& s = symbols();
    // An exact match: the address must be the function's first byte.
    const auto found = s.functions.find(reinterpret_cast<std::uintptr_t>(body.kernel_address));
    if (found != s.functions.end()) return without_parameters(demangled(found->second));
    return describe_caller(body.kernel_address).substr(3);  // without "at "
}

std::string running_kernel_name() {
    const device_thread_body* body = running_body();
    return body != nullptr ? kernel_name(*body) : std::string();
}

std::string shared_variable_at(std::size_t offset) {
    const program_symbols& s = symbols();
    // Steps back to the last variable that starts at or below the offset. With 16 bytes at 32,
    // offset 40 is byte 8, and 48 is past the end and gives "".
    auto it = s.tls.upper_bound(offset);
    if (it == s.tls.begin()) return "";
    --it;
    if (offset >= it->first + it->second.size) return "";
    return "variable " + variable_name(it->second.name) + ", byte " + std::to_string(offset - it->first);
}

bool reading_program_symbols() { return reading; }

// A program with no PT_TLS segment keeps size 0 and align 1, which gives an empty range at the
// thread pointer.
tls_block program_tls_block() {
    struct image {
        std::size_t size = 0, align = 1;
    } found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            for (int k = 0; k < info->dlpi_phnum; ++k)
                if (info->dlpi_phdr[k].p_type == PT_TLS) {
                    auto* i = static_cast<image*>(data);
                    i->size = info->dlpi_phdr[k].p_memsz;
                    // An alignment of zero means none, and would divide by zero in the rounding
                    // below.
                    i->align = info->dlpi_phdr[k].p_align == 0 ? 1 : info->dlpi_phdr[k].p_align;
                }
            return 1;  // the program is the first object
        },
        &found);
    // On x86-64 the program's block ends at the thread pointer.
    const auto top = reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
    // The size is rounded up to the alignment: 100 bytes aligned to 64 put low 128 bytes below the
    // thread pointer.
    return tls_block{top - (found.size + found.align - 1) / found.align * found.align, top};
}

// The count is set even when null is returned. With only .dynsym, local variables would pass for
// gaps, so no map is given.
const unsigned char* tls_coverage(std::size_t* bytes) {
    const program_symbols& s = symbols();
    *bytes = s.tls_covered.size();
    return s.full_table ? s.tls_covered.data() : nullptr;
}

// The offset must lie in no variable. With variables at [0,4) and [8,16), offset 5 gives the gap
// [4,8).
tls_gap tls_gap_at(std::size_t offset) {
    const program_symbols& s = symbols();
    tls_gap g;
    const auto next = s.tls.upper_bound(offset);
    // Above the last variable the gap has no known end, so the largest size_t stands for it, not
    // the block's end.
    g.end = next != s.tls.end() ? next->first : std::numeric_limits<std::size_t>::max();
    if (next != s.tls.begin()) {
        const auto below = std::prev(next);
        g.begin = below->first + below->second.size;
        g.below = variable_name(below->second.name);
        g.below_size = below->second.size;
    }
    if (next != s.tls.end()) {
        g.above = variable_name(next->second.name);
        g.above_size = next->second.size;
    }
    return g;
}

}  // namespace qircu_hostrt
