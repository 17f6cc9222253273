#include "cuvect4.hpp"


#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect4) == 4 * sizeof(double) && std::is_standard_layout<cuvect4>::value, "plain fields");
static_assert(sizeof(cumat4) == 16 * sizeof(double) && std::is_trivially_copyable<cumat4>::value, "one element array");

template struct basic_cuvect4<double>;
template struct basic_cumat4<double>;

}  // namespace qircuda
