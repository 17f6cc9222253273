#include "cuvect3.hpp"

#include "cuvect_impl.hpp"

#include <cstdlib>
#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect3) == 3 * sizeof(double) && std::is_standard_layout<cuvect3>::value, "plain fields");
static_assert(sizeof(cumat3) == 9 * sizeof(double) && std::is_trivially_copyable<cumat3>::value, "one element array");

template struct basic_cuvect3<double>;
template struct basic_cumat3<double>;

QIRCU_HD double cuvect3_dot(cuvect3 a, cuvect3 b) { return detail::dot<3>(a, b); }

QIRCU_HD cuvect3 cuvect3_cross(cuvect3 a, cuvect3 b) { return detail::cross(a, b); }

QIRCU_HD double cuvect3_norm(cuvect3 a) { return detail::norm<3>(a); }

QIRCU_HD cuvect3 cuvect3_normalize(cuvect3 a) { return detail::normalize<3>(a); }

QIRCU_HD cuvect3 cuvect3_proj(cuvect3 a, cuvect3 b) { return detail::proj<3>(a, b); }

QIRCU_HD void mat3_copy(double* dst, const double* src) { detail::mat3_copy(dst, src); }

QIRCU_HD void mat3_transpose(double* m) { detail::mat3_transpose(m); }

QIRCU_HD double mat3_det(double* m) { return detail::mat3_det(m); }

QIRCU_HD void mat3_inverse(double* m) { detail::mat3_inverse(m); }

QIRCU_HD cuvect3 mat3_mult(double* m, cuvect3 v) { return detail::mat3_mult(m, v); }

QIRCU_HD void mat3_mult(double* a, double* b, double* out) { detail::mat3_mult(a, b, out); }

QIRCU_HD void mat3_hodgedual(cuvect3 v, double* out) { detail::mat3_hodgedual(v, out); }

QIRCU_HD void mat3_hodgedual(double* m, cuvect3& v) { detail::mat3_hodgedual(m, v); }

QIRCU_HD void mat3_rot_from_axisangle(cuvect3 axis, double theta, double* out) {
    detail::mat3_rot_from_axisangle(axis, theta, out);
}

void test_cudavect_logic1() {
    detail::run_vector_logic_test<double>([] { return static_cast<double>(std::rand()) / 2147483647.0; });
}

}  // namespace qircuda
