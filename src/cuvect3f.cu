#include "cuvect3f.hpp"

#include "cuvect_selftest.hpp"

#include <cstdlib>
#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect3f) == 3 * sizeof(float) && std::is_standard_layout<cuvect3f>::value, "plain fields");
static_assert(sizeof(cumat3f) == 9 * sizeof(float) && std::is_trivially_copyable<cumat3f>::value, "one element array");

template struct basic_cuvect3<float>;
template struct basic_cumat3<float>;

void test_cudavectf_logic1() {
    detail::run_vector_logic_test<float>([] { return static_cast<float>(std::rand()) * 0x1p-31f; });
}

}  // namespace qircuda
