/// @file
/// The complex value shared by cucomp128 (two doubles) and cucomp64 (two
/// floats), with its free functions. Include qircu_comp128.hpp or
/// qircu_comp64.hpp. The definitions follow in qircu_comp_impl.hpp.
#ifndef QIRCU_COMP_HPP
#define QIRCU_COMP_HPP

#include "zarovedo2.hpp"

namespace qircuda {
namespace cmp {

/// A complex number with real part `re` and imaginary part `im` of type R; any
/// pair, infinities, NaNs and signed zeros included, is a valid value. The
/// arithmetic operators return new values and leave the left operand alone.
template <typename R>
struct basic_cucomp {
    R re;  ///< real part
    R im;  ///< imaginary part

    /// (0, 0).
    QIRCU_HD basic_cucomp();
    basic_cucomp(const basic_cucomp&) = default;  ///< member by member
    /// (x, 0).
    QIRCU_HD basic_cucomp(const R& x);
    ~basic_cucomp() = default;  ///< trivial: the value owns nothing

    ///@{
    /// Member by member.
    basic_cucomp& operator=(basic_cucomp& b) = default;
    basic_cucomp& operator=(const basic_cucomp& b) = default;
    ///@}
    ///@{
    /// Sets (x, 0).
    QIRCU_HD basic_cucomp& operator=(R& x);
    QIRCU_HD basic_cucomp& operator=(const R& x);
    ///@}

    ///@{
    /// re for k == 0, im for every other k.
    QIRCU_HD R& operator[](int& k);
    QIRCU_HD const R& operator[](const int& k) const;
    ///@}

    ///@{
    /// Part by part.
    QIRCU_HD basic_cucomp operator+(const basic_cucomp& b);
    QIRCU_HD basic_cucomp operator-(const basic_cucomp& b);
    ///@}
    /// (a.re b.re - a.im b.im, a.im b.re + b.im a.re), unscaled.
    QIRCU_HD basic_cucomp operator*(const basic_cucomp& b);
    /// Unscaled; (+inf, +inf) when |b|^2 is zero, underflows or is NaN.
    QIRCU_HD basic_cucomp operator/(const basic_cucomp& b);
    ///@{
    /// Real operands change the real part only.
    QIRCU_HD basic_cucomp operator+(const R& x);
    QIRCU_HD basic_cucomp operator-(const R& x);
    QIRCU_HD basic_cucomp operator*(const R& x);
    ///@}
    /// (+inf, +inf) when x is zero of either sign.
    QIRCU_HD basic_cucomp operator/(const R& x);

    ///@{
    /// Both parts equal under IEEE comparison; != is its exact negation.
    QIRCU_HD bool operator==(const basic_cucomp& b) const;
    QIRCU_HD bool operator!=(const basic_cucomp& b) const;
    ///@}
    ///@{
    /// Lexicographic, real part first; a NaN part compares false.
    QIRCU_HD bool operator>(const basic_cucomp& b) const;
    QIRCU_HD bool operator<(const basic_cucomp& b) const;
    QIRCU_HD bool operator>=(const basic_cucomp& b) const;
    QIRCU_HD bool operator<=(const basic_cucomp& b) const;
    ///@}

    /// Either part NaN.
    QIRCU_HD bool isnan() const;
    /// Either part infinite (NaN parts do not count).
    QIRCU_HD bool isinf() const;
    /// im == 0.
    QIRCU_HD bool isreal() const;
    /// re == 0.
    QIRCU_HD bool isimag() const;
    /// re == 0 and im == 0.
    QIRCU_HD bool iszero() const;

    /// Polar angle in [0, 2 pi], computed in double; 0 when the magnitude is not > 0.
    QIRCU_HD R arg() const;
    /// sqrt(re^2 + im^2), unscaled: overflows and underflows with the squares.
    QIRCU_HD R mag() const;
    /// (re, -im).
    QIRCU_HD basic_cucomp conj() const;
};

/// (-re, -im).
template <typename R>
QIRCU_HD basic_cucomp<R> operator-(const basic_cucomp<R>& z);
/// z.arg().
template <typename R>
QIRCU_HD R arg(basic_cucomp<R> z);
/// z.mag().
template <typename R>
QIRCU_HD R abs(basic_cucomp<R> z);
/// z.re.
template <typename R>
QIRCU_HD R real(basic_cucomp<R> z);
/// z.im.
template <typename R>
QIRCU_HD R imag(basic_cucomp<R> z);
/// z.conj().
template <typename R>
QIRCU_HD basic_cucomp<R> conj(basic_cucomp<R> z);

/// e^re (cos im, sin im), the two parts formed independently (e^1000 * 0 is NaN).
template <typename R>
QIRCU_HD basic_cucomp<R> exp(basic_cucomp<R> z);
/// (log |z|, arg z): the cut runs along the positive real axis, so the
/// imaginary part lies in [0, 2 pi]; log(0) is (-inf, 0).
template <typename R>
QIRCU_HD basic_cucomp<R> log(basic_cucomp<R> z);
/// (e^(iz) - e^(-iz)) / (0, 2), through complex exponentials.
template <typename R>
QIRCU_HD basic_cucomp<R> sin(basic_cucomp<R> z);
/// (e^(iz) + e^(-iz)) / (2, 0).
template <typename R>
QIRCU_HD basic_cucomp<R> cos(basic_cucomp<R> z);
/// sin z / cos z; (+inf, +inf) where |cos z|^2 is zero, underflows or is NaN.
template <typename R>
QIRCU_HD basic_cucomp<R> tan(basic_cucomp<R> z);
/// (e^z - e^-z) / (2, 0).
template <typename R>
QIRCU_HD basic_cucomp<R> sinh(basic_cucomp<R> z);
/// (e^z + e^-z) / (2, 0).
template <typename R>
QIRCU_HD basic_cucomp<R> cosh(basic_cucomp<R> z);
/// sinh z / cosh z; (+inf, +inf) where |cosh z|^2 is zero, underflows or is NaN.
template <typename R>
QIRCU_HD basic_cucomp<R> tanh(basic_cucomp<R> z);
namespace detail {
/// T, in a context that template argument deduction does not look at.
template <typename T>
struct non_deduced {
    using type = T;  ///< T itself
};
}  // namespace detail

/// exp(w log z) on the branch of log; (0, 0) when |z| is not > 0 (also for a NaN part).
/// The precision comes from z alone, so that w may be a real: pow(z, 2.0).
template <typename R>
QIRCU_HD basic_cucomp<R> pow(basic_cucomp<R> z, typename detail::non_deduced<basic_cucomp<R>>::type w);

}  // namespace cmp
}  // namespace qircuda

#include "qircu_comp_impl.hpp"

#endif
