#include "cuvect2.hpp"


#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect2) == 2 * sizeof(double) && std::is_standard_layout<cuvect2>::value, "plain fields");
static_assert(sizeof(cumat2) == 4 * sizeof(double) && std::is_trivially_copyable<cumat2>::value, "one element array");

template struct basic_cuvect2<double>;
template struct basic_cumat2<double>;

void test_cuvect2_1() {}

}  // namespace qircuda
