#include "qircu_comp64.hpp"

#include "qircu_comp_selftest.hpp"

#include <complex>
#include <cstdio>
#include <type_traits>

namespace qircuda {
namespace cmp {

static_assert(sizeof(cucomp64) == 8, "two floats and nothing else");
static_assert(std::is_standard_layout<cucomp64>::value, "same layout in host and device memory");
// Copies are bytewise (kernel arguments, cudaMemcpy). Not is_trivially_copyable:
// clang counts the specified operator=(T&), though defaulted, against it.
static_assert(std::is_trivially_copy_constructible<cucomp64>::value && std::is_trivially_destructible<cucomp64>::value,
              "copied as bytes between host and device");

QIRCU_INSTANTIATE_COMPLEX(float);

void test_cucomp64_1() {
    std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
    std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
    std::printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(std::complex<float>)));
    std::printf("sizeof cucomp64=%ld\n", static_cast<long>(8 * sizeof(cucomp64)));
    cucomp64 a;
    cucomp64 b;
    a = dtocomp64(1, 1);
    b = dtocomp64(1, -1);
    detail::print_basic_operations(a, b);
}

}  // namespace cmp
}  // namespace qircuda
