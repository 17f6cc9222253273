#include "cuvect3.hpp"

#include "cuvect_selftest.hpp"

#include <cstdlib>
#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect3) == 3 * sizeof(double) && std::is_standard_layout<cuvect3>::value, "plain fields");
static_assert(sizeof(cumat3) == 9 * sizeof(double) && std::is_trivially_copyable<cumat3>::value, "one element array");

template struct basic_cuvect3<double>;
template struct basic_cumat3<double>;

void test_cudavect_logic1() {
    detail::run_vector_logic_test<double>([] { return static_cast<double>(std::rand()) / 2147483647.0; });
}

}  // namespace qircuda
