#include "cuvect2f.hpp"

#include "cuvect_impl.hpp"

#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect2f) == 2 * sizeof(float) && std::is_standard_layout<cuvect2f>::value, "plain fields");
static_assert(sizeof(cumat2f) == 4 * sizeof(float) && std::is_trivially_copyable<cumat2f>::value, "one element array");

template struct basic_cuvect2<float>;
template struct basic_cumat2<float>;

QIRCU_HD float cuvect2f_dot(cuvect2f a, cuvect2f b) { return detail::dot<2>(a, b); }

QIRCU_HD float cuvect2f_cross(cuvect2f a, cuvect2f b) { return a.x * b.y - a.y * b.x; }

QIRCU_HD float cuvect2f_norm(cuvect2f a) { return detail::norm<2>(a); }

QIRCU_HD cuvect2f cuvect2f_normalize(cuvect2f a) { return detail::normalize<2>(a); }

QIRCU_HD cuvect2f cuvect2f_proj(cuvect2f a, cuvect2f b) { return detail::proj<2>(a, b); }

QIRCU_HD cuvect2f operator-(cuvect2f v) { return detail::negated<2>(v); }

QIRCU_HD void mat2f_copy(float* dst, const float* src) { detail::mat2_copy(dst, src); }

QIRCU_HD void mat2f_transpose(float* m) { detail::mat2_transpose(m); }

QIRCU_HD void mat2f_inverse(float* m) { detail::mat2_inverse(m); }

QIRCU_HD void mat2f_rot_from_angle(float theta, float* m) { detail::mat2_rot_from_angle(theta, m); }

QIRCU_HD void mat2f_mult(float* a, float* b, float* out) { detail::mat2_mult(a, b, out); }

QIRCU_HD cuvect2f mat2f_mult(float* m, cuvect2f v) { return detail::mat2_mult(m, v); }

void test_cuvect2f_1() {}

}  // namespace qircuda
