/// @file
/// The vector and matrix value types shared by the double units (cuvect2,
/// cuvect3, cuvect4) and their single-precision twins (cuvect2f, ...). Include
/// a unit's header. The definitions follow in cuvect_impl.hpp. Matrices are
/// column-major: row i, column j is m[i + N*j]. No operator modifies its left
/// operand; element accessors do no bounds checking.
#ifndef CUVECT_TYPES_HPP
#define CUVECT_TYPES_HPP

#include "zarovedo2.hpp"

namespace qircuda {

/// A 2-D vector of R (double or float).
template <typename R>
struct basic_cuvect2 {
    R x;  ///< first component
    R y;  ///< second component

    QIRCU_HD basic_cuvect2();          ///< (0, 0)
    QIRCU_HD basic_cuvect2(R x, R y);  ///< (x, y)
    ///@{
    /// y for i == 1, x for every other i.
    QIRCU_HD R& operator[](int i);
    QIRCU_HD const R& operator[](int i) const;
    ///@}
    ///@{
    /// Component by component.
    QIRCU_HD basic_cuvect2 operator+(basic_cuvect2 b);
    QIRCU_HD basic_cuvect2 operator-(basic_cuvect2 b);
    QIRCU_HD basic_cuvect2 operator*(R s);
    QIRCU_HD basic_cuvect2 operator/(R s);  ///< plain IEEE division
    ///@}
};

/// A 2x2 matrix of R, column-major.
template <typename R>
struct basic_cumat2 {
    R m[4];  ///< elements, row i and column j at m[i + N*j]

    QIRCU_HD basic_cumat2();               ///< all zero
    QIRCU_HD R& operator[](int k);         ///< m[k], storage order
    QIRCU_HD R& operator()(int i, int j);  ///< m[i + 2j]
    QIRCU_HD R& at(int i, int j);          ///< m[i + 2j]
    ///@{
    /// Element by element.
    QIRCU_HD basic_cumat2 operator+(basic_cumat2 b);
    QIRCU_HD basic_cumat2 operator-(basic_cumat2 b);
    QIRCU_HD basic_cumat2 operator*(R s);
    QIRCU_HD basic_cumat2 operator/(R s);
    ///@}
    ///@{
    /// M v and M B, every sum from zero in increasing index.
    QIRCU_HD basic_cuvect2<R> operator*(basic_cuvect2<R> v);
    QIRCU_HD basic_cumat2 operator*(basic_cumat2 b);
    ///@}
    /// M(0,0) M(1,1) - M(1,0) M(0,1).
    QIRCU_HD R det();
    /// result(j, i) = M(i, j).
    QIRCU_HD basic_cumat2 transpose();
    /// Adjugate over det(); all +infinity when det() is exactly zero.
    QIRCU_HD basic_cumat2 inverse();
};

/// A 3-D vector of R.
template <typename R>
struct basic_cuvect3 {
    R x;  ///< first component
    R y;  ///< second component
    R z;  ///< third component

    QIRCU_HD basic_cuvect3();               ///< (0, 0, 0)
    QIRCU_HD basic_cuvect3(R x, R y, R z);  ///< (x, y, z)
    ///@{
    /// x, y, z for 0, 1, 2; x for every other i.
    QIRCU_HD R& operator[](int i);
    QIRCU_HD const R& operator[](int i) const;
    ///@}
    ///@{
    /// Component by component; division is plain IEEE division.
    QIRCU_HD basic_cuvect3 operator+(basic_cuvect3 b);
    QIRCU_HD basic_cuvect3 operator-(basic_cuvect3 b);
    QIRCU_HD basic_cuvect3 operator*(R s);
    QIRCU_HD basic_cuvect3 operator/(R s);
    ///@}
};

/// A 3x3 matrix of R, column-major.
template <typename R>
struct basic_cumat3 {
    R m[9];  ///< elements, row i and column j at m[i + N*j]

    QIRCU_HD basic_cumat3();               ///< all zero
    QIRCU_HD R& operator[](int k);         ///< m[k], storage order
    QIRCU_HD R& operator()(int i, int j);  ///< m[i + 3j]
    QIRCU_HD R& at(int i, int j);          ///< m[i + 3j]
    ///@{
    /// Element by element.
    QIRCU_HD basic_cumat3 operator+(basic_cumat3 b);
    QIRCU_HD basic_cumat3 operator-(basic_cumat3 b);
    QIRCU_HD basic_cumat3 operator*(R s);
    QIRCU_HD basic_cumat3 operator/(R s);
    ///@}
    ///@{
    /// M v and M B, every sum from zero in increasing index.
    QIRCU_HD basic_cuvect3<R> operator*(basic_cuvect3<R> v);
    QIRCU_HD basic_cumat3 operator*(basic_cumat3 b);
    ///@}
    /// Six products summed left to right from zero.
    QIRCU_HD R det();
    /// result(j, i) = M(i, j).
    QIRCU_HD basic_cumat3 transpose();
    /// Adjugate over det(); all +infinity when det() is exactly zero.
    QIRCU_HD basic_cumat3 inverse();
};

/// A 4-D vector of R.
template <typename R>
struct basic_cuvect4 {
    R x;  ///< first component
    R y;  ///< second component
    R z;  ///< third component
    R w;  ///< fourth component

    QIRCU_HD basic_cuvect4();                    ///< (0, 0, 0, 0)
    QIRCU_HD basic_cuvect4(R x, R y, R z, R w);  ///< (x, y, z, w)
    ///@{
    /// x, y, z, w for 0 .. 3; x for every other i.
    QIRCU_HD R& operator[](int i);
    QIRCU_HD const R& operator[](int i) const;
    ///@}
    ///@{
    /// Component by component; division is plain IEEE division.
    QIRCU_HD basic_cuvect4 operator+(basic_cuvect4 b);
    QIRCU_HD basic_cuvect4 operator-(basic_cuvect4 b);
    QIRCU_HD basic_cuvect4 operator*(R s);
    QIRCU_HD basic_cuvect4 operator/(R s);
    ///@}
};

/// A 4x4 matrix of R, column-major.
template <typename R>
struct basic_cumat4 {
    R m[16];  ///< elements, row i and column j at m[i + N*j]

    QIRCU_HD basic_cumat4();               ///< all zero
    QIRCU_HD R& operator[](int k);         ///< m[k], storage order
    QIRCU_HD R& operator()(int i, int j);  ///< m[i + 4j]
    QIRCU_HD R& at(int i, int j);          ///< m[i + 4j]
    ///@{
    /// Element by element.
    QIRCU_HD basic_cumat4 operator+(basic_cumat4 b);
    QIRCU_HD basic_cumat4 operator-(basic_cumat4 b);
    QIRCU_HD basic_cumat4 operator*(R s);
    QIRCU_HD basic_cumat4 operator/(R s);
    ///@}
    ///@{
    /// M v and M B, every sum from zero in increasing index.
    QIRCU_HD basic_cuvect4<R> operator*(basic_cuvect4<R> v);
    QIRCU_HD basic_cumat4 operator*(basic_cumat4 b);
    ///@}
    /// Closed form (Laplace expansion along rows 0 and 1), no pivoting.
    QIRCU_HD R det();
    /// result(j, i) = M(i, j).
    QIRCU_HD basic_cumat4 transpose();
    /// minverse of a copy: the zero matrix when det^2 is not above 1e-30.
    QIRCU_HD basic_cumat4 inverse();
};

}  // namespace qircuda

#include "cuvect_impl.hpp"

#endif
