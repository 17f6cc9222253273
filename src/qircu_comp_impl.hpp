// Definitions of basic_cucomp and its free functions, included by
// qircu_comp.hpp: every caller's code sees them and can inline them. The
// units qircu_comp128 and qircu_comp64 also instantiate their precision
// explicitly.
#ifndef QIRCU_COMP_IMPL_HPP
#define QIRCU_COMP_IMPL_HPP

#include "qircu_comp.hpp"
#include "qircu_precision.hpp"
#include "qircumath.hpp"

#include <cmath>

namespace qircuda {
namespace cmp {

namespace detail {

using qircuda::detail::real_math;

// Stands in for a two-argument constructor, which the type does not have. R is deduced from the
// arguments, so calls with integer literals must name it, as in make<R>(0, 1).
template <typename R>
QIRCU_HD basic_cucomp<R> make(R re, R im) {
    basic_cucomp<R> z;
    z.re = re;
    z.im = im;
    return z;
}

// The result both division operators return for a divisor they reject.
template <typename R>
QIRCU_HD basic_cucomp<R> infinite() {
    return make(real_math<R>::infinity, real_math<R>::infinity);
}

template <typename R>
QIRCU_HD bool is_infinite(R x) {
    // A NaN fails both comparisons and so yields false.
    return (x < 0 ? -x : x) > real_math<R>::largest;
}

}  // namespace detail

template <typename R>
QIRCU_HD basic_cucomp<R>::basic_cucomp() : re(0), im(0) {}

template <typename R>
QIRCU_HD basic_cucomp<R>::basic_cucomp(const R& x) : re(x), im(0) {}

template <typename R>
QIRCU_HD basic_cucomp<R>& basic_cucomp<R>::operator=(R& x) {
    // re must be written before im is cleared: in z = z.im, x refers to im itself, and the reverse
    // order would store (0, 0).
    re = x;
    im = 0;
    return *this;
}

template <typename R>
QIRCU_HD basic_cucomp<R>& basic_cucomp<R>::operator=(const R& x) {
    re = x;
    im = 0;
    return *this;
}

// Takes an int lvalue. A literal index such as z[0] binds to the const overload instead, even on a
// non-const z, and gives a read-only reference.
template <typename R>
QIRCU_HD R& basic_cucomp<R>::operator[](int& k) {
    return k == 0 ? re : im;
}

template <typename R>
QIRCU_HD const R& basic_cucomp<R>::operator[](const int& k) const {
    return k == 0 ? re : im;
}

template <typename R>
QIRCU_HD basic_cucomp<R> basic_cucomp<R>::operator+(const basic_cucomp& b) {
    return detail::make(re + b.re, im + b.im);
}

template <typename R>
QIRCU_HD basic_cucomp<R> basic_cucomp<R>::operator-(const basic_cucomp& b) {
    return detail::make(re - b.re, im - b.im);
}

template <typename R>
QIRCU_HD basic_cucomp<R> basic_cucomp<R>::operator*(const basic_cucomp& b) {
    // Both parts are computed from the untouched operands before anything is stored. (1, 2) * (3,
    // 4) gives (3 - 8, 6 + 4) = (-5, 10).
    return detail::make(re * b.re - im * b.im, im * b.re + b.im * re);
}

template <typename R>
QIRCU_HD basic_cucomp<R> basic_cucomp<R>::operator/(const basic_cucomp& c) {
    const R d = c.re * c.re + c.im * c.im;
    // Written as a negated test so that a NaN d is caught too; d <= 0 would let it through.
    if (!(d > 0)) return detail::infinite<R>();
    // Multiplies by the conjugate of c and divides by |c|^2. For (1, 2) / (3, 4), d is 25 and the
    // result is (11 / 25, 2 / 25) = (0.44, 0.08).
    return detail::make((c.re * re + c.im * im) / d, (im * c.re - c.im * re) / d);
}

template <typename R>
QIRCU_HD basic_cucomp<R> basic_cucomp<R>::operator+(const R& x) {
    return detail::make(re + x, im);
}

template <typename R>
QIRCU_HD basic_cucomp<R> basic_cucomp<R>::operator-(const R& x) {
    return detail::make(re - x, im);
}

template <typename R>
QIRCU_HD basic_cucomp<R> basic_cucomp<R>::operator*(const R& x) {
    return detail::make(re * x, im * x);
}

template <typename R>
QIRCU_HD basic_cucomp<R> basic_cucomp<R>::operator/(const R& x) {
    // Replaces what IEEE division would give here, a signed infinity or a NaN for 0 / 0. A NaN x
    // is not caught and yields NaN parts, unlike in the complex overload.
    if (x == 0) return detail::infinite<R>();
    return detail::make(re / x, im / x);
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::operator==(const basic_cucomp& b) const {
    return re == b.re && im == b.im;
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::operator!=(const basic_cucomp& b) const {
    return !(*this == b);
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::operator>(const basic_cucomp& b) const {
    // The imaginary parts matter only when the real parts tie: (2, 0) > (1, 5), and (1, 5) > (1,
    // 3).
    return re > b.re || (re == b.re && im > b.im);
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::operator<(const basic_cucomp& b) const {
    return re < b.re || (re == b.re && im < b.im);
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::operator>=(const basic_cucomp& b) const {
    // Combines == and > rather than negating <, because the negation would be true for a NaN real
    // part.
    return *this == b || *this > b;
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::operator<=(const basic_cucomp& b) const {
    return *this == b || *this < b;
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::isnan() const {
    // NaN is the one value that differs from itself. Compiler modes that assume there are no NaNs
    // may fold this test to false.
    return re != re || im != im;
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::isinf() const {
    return detail::is_infinite(re) || detail::is_infinite(im);
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::isreal() const {
    return im == 0;
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::isimag() const {
    return re == 0;
}

template <typename R>
QIRCU_HD bool basic_cucomp<R>::iszero() const {
    return re == 0 && im == 0;
}

template <typename R>
QIRCU_HD R basic_cucomp<R>::arg() const {
    // Always the double-precision angle, converted to R.
    return static_cast<R>(qircuda::arg(static_cast<double>(re), static_cast<double>(im)));
}

template <typename R>
QIRCU_HD R basic_cucomp<R>::mag() const {
    return detail::real_math<R>::sqrt(re * re + im * im);
}

template <typename R>
QIRCU_HD basic_cucomp<R> basic_cucomp<R>::conj() const {
    return detail::make(re, -im);
}

template <typename R>
QIRCU_HD basic_cucomp<R> operator-(const basic_cucomp<R>& z) {
    // Negates each part instead of subtracting from zero, so the sign of a zero part flips as
    // well.
    return detail::make(-z.re, -z.im);
}

template <typename R>
QIRCU_HD R arg(basic_cucomp<R> z) {
    return z.arg();
}

template <typename R>
QIRCU_HD R abs(basic_cucomp<R> z) {
    return z.mag();
}

template <typename R>
QIRCU_HD R real(basic_cucomp<R> z) {
    return z.re;
}

template <typename R>
QIRCU_HD R imag(basic_cucomp<R> z) {
    return z.im;
}

template <typename R>
QIRCU_HD basic_cucomp<R> conj(basic_cucomp<R> z) {
    return z.conj();
}

template <typename R>
QIRCU_HD basic_cucomp<R> exp(basic_cucomp<R> z) {
    R s;
    R c;
    // The sine comes out first and the cosine second; the cosine belongs to the real part.
    detail::real_math<R>::sincos(z.im, &s, &c);
    const R e = detail::real_math<R>::exp(z.re);
    return detail::make(e * c, e * s);
}

template <typename R>
QIRCU_HD basic_cucomp<R> log(basic_cucomp<R> z) {
    const R m = detail::real_math<R>::sqrt(z.re * z.re + z.im * z.im);
    // The angle is never negative, so log of (0, -1) is (0, 4.712), where the principal branch
    // would give (0, -1.571).
    return detail::make(detail::real_math<R>::log(m), z.arg());
}

template <typename R>
QIRCU_HD basic_cucomp<R> sin(basic_cucomp<R> z) {
    // i, n, e1 and e2 cannot be const, because the arithmetic operators are non-const members and
    // need a modifiable left operand. k appears only on the right.
    basic_cucomp<R> i = detail::make<R>(0, 1);
    const basic_cucomp<R> k = detail::make<R>(0, 2);
    basic_cucomp<R> n = -i;
    basic_cucomp<R> e1 = exp(n * z);
    basic_cucomp<R> e2 = exp(i * z);
    // The order matters: swapping e1 and e2 flips the sign. At z = (pi/2, 0), e2 is about (0, 1)
    // and e1 about (0, -1), so (0, 2) / (0, 2) gives 1.
    return (e2 - e1) / k;
}

template <typename R>
QIRCU_HD basic_cucomp<R> cos(basic_cucomp<R> z) {
    basic_cucomp<R> i = detail::make<R>(0, 1);
    const basic_cucomp<R> k = detail::make<R>(2, 0);
    basic_cucomp<R> n = -i;
    basic_cucomp<R> e1 = exp(n * z);
    basic_cucomp<R> e2 = exp(i * z);
    // Same two exponentials as in sin, but added and divided by a real 2. At z = 0 both are (1,
    // 0), which gives (2, 0) / (2, 0) = (1, 0).
    return (e2 + e1) / k;
}

template <typename R>
QIRCU_HD basic_cucomp<R> tan(basic_cucomp<R> z) {
    // Evaluates four complex exponentials, two in each function. Near a zero of cos the outcome is
    // decided by the divisor test in operator/.
    return sin(z) / cos(z);
}

template <typename R>
QIRCU_HD basic_cucomp<R> sinh(basic_cucomp<R> z) {
    const basic_cucomp<R> k = detail::make<R>(2, 0);
    basic_cucomp<R> e1 = exp(-z);
    basic_cucomp<R> e2 = exp(z);
    // k is complex, so this runs the full complex division with d = 4. e^z must come first, as
    // sinh is odd.
    return (e2 - e1) / k;
}

template <typename R>
QIRCU_HD basic_cucomp<R> cosh(basic_cucomp<R> z) {
    const basic_cucomp<R> k = detail::make<R>(2, 0);
    basic_cucomp<R> e1 = exp(-z);
    basic_cucomp<R> e2 = exp(z);
    return (e2 + e1) / k;
}

template <typename R>
QIRCU_HD basic_cucomp<R> tanh(basic_cucomp<R> z) {
    return sinh(z) / cosh(z);
}

template <typename R>
QIRCU_HD basic_cucomp<R> pow(basic_cucomp<R> z, typename detail::non_deduced<basic_cucomp<R>>::type w) {
    // Handled before log, whose -infinity times a zero part of w would be NaN. The exponent is not
    // looked at, so a zero base gives (0, 0) even for w = 0.
    if (!(z.mag() > 0)) return detail::make<R>(0, 0);
    // The branch of log carries over: for z = (0, -1) and w = 0.5 the angle 3 pi/2 halves to 3
    // pi/4, giving about (-0.707, 0.707), the negative of the principal root.
    return exp(w * log(z));
}

}  // namespace cmp
}  // namespace qircuda

// Explicit instantiation of the type and its free functions for one precision.
#define QIRCU_INSTANTIATE_COMPLEX(R)                                     \
    template struct basic_cucomp<R>;                                     \
    template QIRCU_HD basic_cucomp<R> operator-(const basic_cucomp<R>&); \
    template QIRCU_HD R arg(basic_cucomp<R>);                            \
    template QIRCU_HD R abs(basic_cucomp<R>);                            \
    template QIRCU_HD R real(basic_cucomp<R>);                           \
    template QIRCU_HD R imag(basic_cucomp<R>);                           \
    template QIRCU_HD basic_cucomp<R> conj(basic_cucomp<R>);             \
    template QIRCU_HD basic_cucomp<R> exp(basic_cucomp<R>);              \
    template QIRCU_HD basic_cucomp<R> log(basic_cucomp<R>);              \
    template QIRCU_HD basic_cucomp<R> sin(basic_cucomp<R>);              \
    template QIRCU_HD basic_cucomp<R> cos(basic_cucomp<R>);              \
    template QIRCU_HD basic_cucomp<R> tan(basic_cucomp<R>);              \
    template QIRCU_HD basic_cucomp<R> sinh(basic_cucomp<R>);             \
    template QIRCU_HD basic_cucomp<R> cosh(basic_cucomp<R>);             \
    template QIRCU_HD basic_cucomp<R> tanh(basic_cucomp<R>);             \
    template QIRCU_HD basic_cucomp<R> pow<R>(basic_cucomp<R>, basic_cucomp<R>)

#endif
