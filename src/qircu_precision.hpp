// The real-valued functions and limits of each precision, for the complex,
// vector and matrix templates. Called qualified, so that none can resolve to
// a library overload of the same name or narrow its argument.
#ifndef QIRCU_PRECISION_HPP
#define QIRCU_PRECISION_HPP

#include "zarovedo2.hpp"

#include <cmath>

namespace qircuda {
namespace detail {

template <typename R>
struct real_math;

template <>
struct real_math<double> {
    static constexpr double infinity = inf;
    static constexpr double largest = 1.7976931348623157e308;
    static QIRCU_HD double sqrt(double x) { return ::sqrt(x); }
    static QIRCU_HD double exp(double x) { return ::exp(x); }
    static QIRCU_HD double log(double x) { return ::log(x); }
    static QIRCU_HD void sincos(double x, double* s, double* c) { ::sincos(x, s, c); }
};

template <>
struct real_math<float> {
    static constexpr float infinity = finf;
    static constexpr float largest = 3.4028235e38f;
    static QIRCU_HD float sqrt(float x) { return ::sqrtf(x); }
    static QIRCU_HD float exp(float x) { return ::expf(x); }
    static QIRCU_HD float log(float x) { return ::logf(x); }
    static QIRCU_HD void sincos(float x, float* s, float* c) { ::sincosf(x, s, c); }
};

}  // namespace detail
}  // namespace qircuda

#endif
