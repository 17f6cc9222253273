#include "cuvect2.hpp"

#include "cuvect_impl.hpp"

#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect2) == 2 * sizeof(double) && std::is_standard_layout<cuvect2>::value, "plain fields");
static_assert(sizeof(cumat2) == 4 * sizeof(double) && std::is_trivially_copyable<cumat2>::value, "one element array");

template struct basic_cuvect2<double>;
template struct basic_cumat2<double>;

QIRCU_HD double cuvect2_dot(cuvect2 a, cuvect2 b) { return detail::dot<2>(a, b); }

QIRCU_HD double cuvect2_cross(cuvect2 a, cuvect2 b) { return a.x * b.y - a.y * b.x; }

QIRCU_HD double cuvect2_norm(cuvect2 a) { return detail::norm<2>(a); }

QIRCU_HD cuvect2 cuvect2_normalize(cuvect2 a) { return detail::normalize<2>(a); }

QIRCU_HD cuvect2 cuvect2_proj(cuvect2 a, cuvect2 b) { return detail::proj<2>(a, b); }

QIRCU_HD void mat2_copy(double* dst, const double* src) { detail::mat2_copy(dst, src); }

QIRCU_HD void mat2_transpose(double* m) { detail::mat2_transpose(m); }

QIRCU_HD void mat2_inverse(double* m) { detail::mat2_inverse(m); }

QIRCU_HD void mat2_rot_from_angle(double theta, double* m) { detail::mat2_rot_from_angle(theta, m); }

QIRCU_HD void mat2_mult(double* a, double* b, double* out) { detail::mat2_mult(a, b, out); }

QIRCU_HD cuvect2 mat2_mult(double* m, cuvect2 v) { return detail::mat2_mult(m, v); }

void test_cuvect2_1() {}

}  // namespace qircuda
