#include "cuvect4f.hpp"

#include "cuvect_impl.hpp"

#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect4f) == 4 * sizeof(float) && std::is_standard_layout<cuvect4f>::value, "plain fields");
static_assert(sizeof(cumat4f) == 16 * sizeof(float) && std::is_trivially_copyable<cumat4f>::value, "one element array");

template struct basic_cuvect4<float>;
template struct basic_cumat4<float>;

QIRCU_HD float cuvect4f_dot(cuvect4f a, cuvect4f b) { return detail::dot<4>(a, b); }

QIRCU_HD float cuvect4f_norm(cuvect4f a) { return detail::norm<4>(a); }

QIRCU_HD cuvect4f cuvect4f_normalize(cuvect4f a) { return detail::normalize<4>(a); }

QIRCU_HD cuvect4f cuvect4f_proj(cuvect4f a, cuvect4f b) { return detail::proj<4>(a, b); }

QIRCU_HD cuvect4f operator-(cuvect4f v) { return detail::negated<4>(v); }

QIRCU_HD cumat4f minverse(cumat4f a) { return detail::minverse(a); }

}  // namespace qircuda
