/// @file
/// CUDA's math functions in the CPU stand-in where its headers declare them:
/// the C library's in the global namespace with their C++ overloads (float
/// `sqrt`, `isnan`, `signbit`, ... as CUDA's math_functions.h brings them
/// there), and the functions that CUDA adds to the C library (`sinpi`,
/// `rcbrt`, `normcdfinv`, `erfinv`, `norm3d`, ... with their f forms), for
/// device and host code alike. Included by qircu_hostrt_device.hpp.
///
/// The added functions are computed in double precision; the f forms round
/// that result to float, so they may differ from a GPU's in the last bit.
#ifndef QIRCU_HOSTRT_MATH_HPP
#define QIRCU_HOSTRT_MATH_HPP

#include <cmath>
#include <math.h>

namespace qircu_hostrt {

/// x reduced to [-1, 1] modulo 2, exactly.
inline double half_turns(double x) { return std::remainder(x, 2.0); }

/// A first guess at erfinv(t), given (1 - t)(1 + t) (Giles' single-precision
/// approximation, good to about 1e-7 relative).
inline double erf_inverse_guess(double t, double one_minus_t_squared) {
    double w = -std::log(one_minus_t_squared);
    double p;
    if (w < 5.0) {
        w -= 2.5;
        p = 2.81022636e-08;
        p = 3.43273939e-07 + p * w;
        p = -3.5233877e-06 + p * w;
        p = -4.39150654e-06 + p * w;
        p = 0.00021858087 + p * w;
        p = -0.00125372503 + p * w;
        p = -0.00417768164 + p * w;
        p = 0.246640727 + p * w;
        p = 1.50140941 + p * w;
    } else {
        w = std::sqrt(w) - 3.0;
        p = -0.000200214257;
        p = 0.000100950558 + p * w;
        p = 0.00134934322 + p * w;
        p = -0.00367342844 + p * w;
        p = 0.00573950773 + p * w;
        p = -0.0076224613 + p * w;
        p = 0.00943887047 + p * w;
        p = 1.00167406 + p * w;
        p = 2.83297682 + p * w;
    }
    return p * t;
}

/// The slope of erf at x.
inline double erf_slope(double x) { return 1.1283791670955126 * std::exp(-x * x); }

/// exp(x^2) erfc(x), without overflow for large x.
inline double scaled_erfc(double x) {
    if (x < 25.0) return std::exp(x * x) * std::erfc(x);
    if (std::isinf(x)) return 0.0;
    // The asymptotic series, whose terms beyond these lie below double's precision here.
    const double r = 1.0 / (2.0 * x * x);
    const double series = 1.0 - r * (1.0 - 3.0 * r * (1.0 - 5.0 * r * (1.0 - 7.0 * r * (1.0 - 9.0 * r))));
    return series / (x * 1.7724538509055160);
}

/// The x >= 0 with erfc(x) = y, for y in (0, 1], by Newton steps on
/// log(erfc(x)) = log(erfcx(x)) - x^2, which neither underflows nor loses
/// the relative precision of a tiny y.
inline double erfc_inverse(double y) {
    const double w = -std::log(y * (2.0 - y));
    // Giles' guess covers float's range of erfinv (w up to 16.6); beyond, erfc(x) ~ exp(-x^2) starts close enough.
    double x = w < 16.0 ? erf_inverse_guess(1.0 - y, y * (2.0 - y)) : std::sqrt(w);
    const double target = std::log(y);
    for (int i = 0; i < 8; ++i) {
        const double scaled = scaled_erfc(x);
        const double step = (std::log(scaled) - x * x - target) * scaled / 1.1283791670955126;
        x += step;
        if (std::fabs(step) <= 1e-17 * x) break;
    }
    return x;
}

/// The x with erf(x) = t, for |t| < 0.5, refined by Newton steps on erf.
inline double erf_inverse(double t) {
    double x = erf_inverse_guess(t, (1.0 - t) * (1.0 + t));
    for (int i = 0; i < 4; ++i) x -= (std::erf(x) - t) / erf_slope(x);
    return x;
}

/// The Euclidean norm of p[0 .. dim), in double precision.
template <typename T>
double norm_of(int dim, const T* p) {
    double n = 0;
    for (int i = 0; i < dim; ++i) n = std::hypot(n, static_cast<double>(p[i]));
    return n;
}

}  // namespace qircu_hostrt

///@{
/// 1 / cbrt(x).
inline double rcbrt(double x) { return 1.0 / std::cbrt(x); }
inline float rcbrtf(float x) { return static_cast<float>(rcbrt(x)); }
///@}

///@{
/// sin(pi x) and cos(pi x), exact zeros at the integers and half-integers.
inline double sinpi(double x) {
    const double y = qircu_hostrt::half_turns(x);
    if (std::isinf(x)) return std::nan("");
    if (y == std::trunc(y)) return std::copysign(0.0, x);
    return std::sin(M_PI * y);
}
inline double cospi(double x) {
    const double y = std::fabs(qircu_hostrt::half_turns(x));
    if (std::isinf(x)) return std::nan("");
    if (y == 0.5) return 0.0;
    return std::cos(M_PI * y);
}
inline float sinpif(float x) { return static_cast<float>(sinpi(x)); }
inline float cospif(float x) { return static_cast<float>(cospi(x)); }
inline void sincospi(double x, double* s, double* c) {
    *s = sinpi(x);
    *c = cospi(x);
}
inline void sincospif(float x, float* s, float* c) {
    *s = sinpif(x);
    *c = cospif(x);
}
///@}

///@{
/// The inverse error functions: erfinv(erf(x)) = x, erfcinv(erfc(x)) = x.
inline double erfcinv(double y) {
    if (std::isnan(y) || y < 0 || y > 2) return std::nan("");
    if (y == 0) return HUGE_VAL;
    if (y == 2) return -HUGE_VAL;
    // erfc(-x) = 2 - erfc(x), and 2 - y is exact for y in [1, 2].
    return y <= 1 ? qircu_hostrt::erfc_inverse(y) : -qircu_hostrt::erfc_inverse(2.0 - y);
}
inline double erfinv(double x) {
    if (std::isnan(x) || x < -1 || x > 1) return std::nan("");
    if (x == 0) return x;  // keeps the sign of zero
    if (std::fabs(x) < 0.5) return qircu_hostrt::erf_inverse(x);
    // 1 - x is exact here, and erfc keeps the precision near the poles.
    return x > 0 ? erfcinv(1.0 - x) : -erfcinv(1.0 + x);
}
inline float erfinvf(float x) { return static_cast<float>(erfinv(x)); }
inline float erfcinvf(float y) { return static_cast<float>(erfcinv(y)); }
///@}

///@{
/// The standard normal distribution function and its inverse.
inline double normcdf(double x) { return 0.5 * std::erfc(-x * M_SQRT1_2); }
inline float normcdff(float x) { return static_cast<float>(normcdf(x)); }
inline double normcdfinv(double p) { return -M_SQRT2 * erfcinv(2.0 * p); }
inline float normcdfinvf(float p) { return static_cast<float>(normcdfinv(p)); }
///@}

///@{
/// exp(x^2) erfc(x), without overflow for large x.
inline double erfcx(double x) { return qircu_hostrt::scaled_erfc(x); }
inline float erfcxf(float x) { return static_cast<float>(erfcx(x)); }
///@}

///@{
/// Euclidean norms of 2, 3, 4 and `dim` coordinates and their reciprocals,
/// without intermediate overflow.
inline double rhypot(double x, double y) { return 1.0 / std::hypot(x, y); }
inline float rhypotf(float x, float y) { return static_cast<float>(rhypot(x, y)); }
inline double norm3d(double a, double b, double c) { return std::hypot(a, b, c); }
inline float norm3df(float a, float b, float c) { return static_cast<float>(norm3d(a, b, c)); }
inline double rnorm3d(double a, double b, double c) { return 1.0 / norm3d(a, b, c); }
inline float rnorm3df(float a, float b, float c) { return static_cast<float>(rnorm3d(a, b, c)); }
inline double norm4d(double a, double b, double c, double d) { return std::hypot(std::hypot(a, b), std::hypot(c, d)); }
inline float norm4df(float a, float b, float c, float d) { return static_cast<float>(norm4d(a, b, c, d)); }
inline double rnorm4d(double a, double b, double c, double d) { return 1.0 / norm4d(a, b, c, d); }
inline float rnorm4df(float a, float b, float c, float d) { return static_cast<float>(rnorm4d(a, b, c, d)); }
inline double norm(int dim, const double* p) { return qircu_hostrt::norm_of(dim, p); }
inline float normf(int dim, const float* p) { return static_cast<float>(qircu_hostrt::norm_of(dim, p)); }
inline double rnorm(int dim, const double* p) { return 1.0 / qircu_hostrt::norm_of(dim, p); }
inline float rnormf(int dim, const float* p) { return static_cast<float>(1.0 / qircu_hostrt::norm_of(dim, p)); }
///@}

///@{
/// Modified Bessel functions of the first kind of orders 0 and 1.
inline double cyl_bessel_i0(double x) { return std::cyl_bessel_i(0.0, std::fabs(x)); }
inline float cyl_bessel_i0f(float x) { return static_cast<float>(cyl_bessel_i0(x)); }
inline double cyl_bessel_i1(double x) { return std::copysign(std::cyl_bessel_i(1.0, std::fabs(x)), x); }
inline float cyl_bessel_i1f(float x) { return static_cast<float>(cyl_bessel_i1(x)); }
///@}

/// x / y.
inline float fdividef(float x, float y) { return x / y; }

#endif
