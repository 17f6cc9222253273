#include "cuvect3f.hpp"

#include "cuvect_impl.hpp"

#include <cstdlib>
#include <type_traits>

namespace qircuda {

static_assert(sizeof(cuvect3f) == 3 * sizeof(float) && std::is_standard_layout<cuvect3f>::value, "plain fields");
static_assert(sizeof(cumat3f) == 9 * sizeof(float) && std::is_trivially_copyable<cumat3f>::value, "one element array");

template struct basic_cuvect3<float>;
template struct basic_cumat3<float>;

QIRCU_HD float cuvect3f_dot(cuvect3f a, cuvect3f b) { return detail::dot<3>(a, b); }

QIRCU_HD cuvect3f cuvect3f_cross(cuvect3f a, cuvect3f b) { return detail::cross(a, b); }

QIRCU_HD float cuvect3f_norm(cuvect3f a) { return detail::norm<3>(a); }

QIRCU_HD cuvect3f cuvect3f_normalize(cuvect3f a) { return detail::normalize<3>(a); }

QIRCU_HD cuvect3f cuvect3f_proj(cuvect3f a, cuvect3f b) { return detail::proj<3>(a, b); }

QIRCU_HD cuvect3f operator-(cuvect3f v) { return detail::negated<3>(v); }

QIRCU_HD void mat3f_copy(float* dst, const float* src) { detail::mat3_copy(dst, src); }

QIRCU_HD void mat3f_transpose(float* m) { detail::mat3_transpose(m); }

QIRCU_HD float mat3f_det(float* m) { return detail::mat3_det(m); }

QIRCU_HD void mat3f_inverse(float* m) { detail::mat3_inverse(m); }

QIRCU_HD cuvect3f mat3f_mult(float* m, cuvect3f v) { return detail::mat3_mult(m, v); }

QIRCU_HD void mat3f_mult(float* a, float* b, float* out) { detail::mat3_mult(a, b, out); }

QIRCU_HD void mat3f_hodgedual(cuvect3f v, float* out) { detail::mat3_hodgedual(v, out); }

QIRCU_HD void mat3f_hodgedual(float* m, cuvect3f& v) { detail::mat3_hodgedual(m, v); }

QIRCU_HD void mat3f_rot_from_axisangle(cuvect3f axis, float theta, float* out) {
    detail::mat3_rot_from_axisangle(axis, theta, out);
}

void test_cudavectf_logic1() {
    detail::run_vector_logic_test<float>([] { return static_cast<float>(std::rand()) * 0x1p-31f; });
}

}  // namespace qircuda
