#include "qircu_comp128.hpp"

#include "qircu_comp_selftest.hpp"

#include <complex>
#include <cstdio>
#include <type_traits>

namespace qircuda {
namespace cmp {

static_assert(sizeof(cucomp128) == 16, "two doubles and nothing else");
static_assert(std::is_standard_layout<cucomp128>::value, "same layout in host and device memory");
// Copies are bytewise (kernel arguments, cudaMemcpy). Not is_trivially_copyable:
// clang counts the specified operator=(T&), though defaulted, against it.
static_assert(std::is_trivially_copy_constructible<cucomp128>::value &&
                  std::is_trivially_destructible<cucomp128>::value,
              "copied as bytes between host and device");

QIRCU_INSTANTIATE_COMPLEX(double);

void test_cucomp128_1() {
    // The size of double twice: the routine's fixed output, which readers of
    // its logs expect line for line.
    std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
    std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
    std::printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(std::complex<double>)));
    std::printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));
    cucomp128 a;
    cucomp128 b;
    a = dtocomp(1, 1);
    b = dtocomp(1, -1);
    detail::print_basic_operations(a, b);
}

}  // namespace cmp
}  // namespace qircuda
