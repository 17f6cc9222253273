#include "cuvect4.hpp"

#include "cuvect_impl.hpp"

#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect4) == 4 * sizeof(double) && std::is_standard_layout<cuvect4>::value, "plain fields");
static_assert(sizeof(cumat4) == 16 * sizeof(double) && std::is_trivially_copyable<cumat4>::value, "one element array");

template struct basic_cuvect4<double>;
template struct basic_cumat4<double>;

QIRCU_HD double cuvect4_dot(cuvect4 a, cuvect4 b) { return detail::dot<4>(a, b); }

QIRCU_HD double cuvect4_norm(cuvect4 a) { return detail::norm<4>(a); }

QIRCU_HD cuvect4 cuvect4_normalize(cuvect4 a) { return detail::normalize<4>(a); }

QIRCU_HD cuvect4 cuvect4_proj(cuvect4 a, cuvect4 b) { return detail::proj<4>(a, b); }

QIRCU_HD cumat4 minverse(cumat4 a) { return detail::minverse(a); }

}  // namespace qircuda
