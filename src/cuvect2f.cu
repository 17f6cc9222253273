#include "cuvect2f.hpp"


#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect2f) == 2 * sizeof(float) && std::is_standard_layout<cuvect2f>::value, "plain fields");
static_assert(sizeof(cumat2f) == 4 * sizeof(float) && std::is_trivially_copyable<cumat2f>::value, "one element array");

template struct basic_cuvect2<float>;
template struct basic_cumat2<float>;

void test_cuvect2f_1() {}

}  // namespace qircuda
