#include "cuvect4f.hpp"


#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect4f) == 4 * sizeof(float) && std::is_standard_layout<cuvect4f>::value, "plain fields");
static_assert(sizeof(cumat4f) == 16 * sizeof(float) && std::is_trivially_copyable<cumat4f>::value, "one element array");

template struct basic_cuvect4<float>;
template struct basic_cumat4<float>;

}  // namespace qircuda
