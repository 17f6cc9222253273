// Runs the library's self-test routines by name.
//
//   qircu_selftest --list                     names every routine
//   qircu_selftest [options] NAME...          runs the named routines
//   qircu_selftest [options] all              runs every routine in a fixed order
//
// Options: --workdir DIR makes DIR the working directory, below which
// test_dbuff_rand_dpr32 writes ./test_scripts/test_dbuff_rand_dpr32.bin;
// --create-test-scripts creates that test_scripts directory first.
#include "cuvect2.hpp"
#include "cuvect2f.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "qircu_comp128.hpp"
#include "qircu_comp64.hpp"
#include "qircu_random.hpp"
#include "qircuarray.hpp"
#include "qircuarray_dops.hpp"
#include "qircumath.hpp"
#include "qircurarray.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct routine {
    const char* name;
    void (*run)();
    const char* what;
};

// test_cuarray_sum takes an array: the driver gives it the values 0 .. 99.
void run_test_cuarray_sum() {
    qircuda::cuarray<float> values;
    values.resize(100);
    for (int i = 0; i < 100; ++i) values.data[i] = static_cast<float>(i);
    const float sum = qircuda::test_cuarray_sum(&values);
    std::printf("test_cuarray_sum returned %1.6g\n", static_cast<double>(sum));
}

const routine routines[] = {
    {"test_qircumath1", qircuda::test_qircumath1, "prints the library's pi"},
    {"test_dprg32", qircuda::test_dprg32, "dpr32 uniform and normal sequences from seed 133"},
    {"test_dprg64", qircuda::test_dprg64, "dpr64 double and float sequences from seed 133"},
    {"test_cuarray", qircuda::test_cuarray, "sums 0..99 on the device through a cuarray image"},
    {"test_cuarray_sum", run_test_cuarray_sum, "test_cuarray_sum on the values 0..99, and what it returned"},
    {"test_qircurarray1", qircuda::test_qircurarray1, "curarray send, resize, push, pull and kernel"},
    {"test_dbuff_rand_dpr32", qircuda::test_dbuff_rand_dpr32,
     "times two 5000 x 5000 random fills and writes them to ./test_scripts/test_dbuff_rand_dpr32.bin"},
    {"test_cucomp128_1", qircuda::cmp::test_cucomp128_1, "cucomp128 sizes and basic operations"},
    {"test_cucomp64_1", qircuda::cmp::test_cucomp64_1, "cucomp64 sizes and basic operations"},
    {"test_cudavect_logic1", qircuda::test_cudavect_logic1, "3-D double vectors, flat inverse and products"},
    {"test_cudavectf_logic1", qircuda::test_cudavectf_logic1, "3-D float vectors, flat inverse and products"},
    {"test_cuvect2_1", qircuda::test_cuvect2_1, "2-D double entry point (prints nothing)"},
    {"test_cuvect2f_1", qircuda::test_cuvect2f_1, "2-D float entry point (prints nothing)"},
};

const routine* find_routine(const std::string& name) {
    for (const routine& r : routines)
        if (name == r.name) return &r;
    return nullptr;
}

void print_list(FILE* out) {
    for (const routine& r : routines) std::fprintf(out, "%-24s %s\n", r.name, r.what);
}

int usage_error(const char* message, const char* detail) {
    std::fprintf(stderr, "qircu_selftest: %s%s\n", message, detail);
    std::fprintf(stderr, "usage: qircu_selftest --list | [--workdir DIR] [--create-test-scripts] all | NAME...\n");
    std::fprintf(stderr, "routines:\n");
    print_list(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const routine*> selected;
    const char* workdir = nullptr;
    bool create_test_scripts = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list") {
            print_list(stdout);
            return 0;
        } else if (arg == "--workdir") {
            if (i + 1 == argc) return usage_error("--workdir needs a directory", "");
            workdir = argv[++i];
        } else if (arg == "--create-test-scripts") {
            create_test_scripts = true;
        } else if (arg == "all") {
            for (const routine& r : routines) selected.push_back(&r);
        } else if (const routine* r = find_routine(arg)) {
            selected.push_back(r);
        } else {
            return usage_error("unknown self-test ", argv[i]);
        }
    }
    if (selected.empty()) return usage_error("no self-test named", "");
    if (workdir != nullptr && chdir(workdir) != 0) {
        std::fprintf(stderr, "qircu_selftest: cannot enter %s: %s\n", workdir, std::strerror(errno));
        return 1;
    }
    if (create_test_scripts && mkdir("test_scripts", 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "qircu_selftest: cannot create test_scripts: %s\n", std::strerror(errno));
        return 1;
    }
    for (const routine* r : selected) {
        std::printf("== %s\n", r->name);
        std::fflush(stdout);
        r->run();
        std::fflush(stdout);
    }
    return 0;
}
