#include "qircumath.hpp"

#include <cmath>
#include <cstdio>
#include <type_traits>

namespace qircuda {

namespace {

// Integer remainder and floor quotient shared by the int and long overloads.
template <typename I>
QIRCU_HD I integer_mod(I a, I b) {
    using U = std::make_unsigned_t<I>;
    if (b == 0) return a;
    if (b == -1) return 0;  // a % -1 overflows for the most negative a
    const I r = a % b;
    if (r < 0) return static_cast<I>(static_cast<U>(r) + static_cast<U>(b));
    return r;
}

template <typename I>
QIRCU_HD I integer_truediv(I a, I b) {
    if (b == 0) return 0;
    if (b == -1) return static_cast<I>(0 - static_cast<std::make_unsigned_t<I>>(a));
    const I q = a / b;
    // Truncation rounds toward zero; the floor is one lower when the signs
    // differ and b does not divide a.
    if (a % b != 0 && ((a < 0) != (b < 0))) return q - 1;
    return q;
}

}  // namespace

QIRCU_HD double dabs(double x) { return x < 0 ? -x : x; }

QIRCU_HD float fabs(float x) { return x < 0 ? -x : x; }

QIRCU_HD double mod(double a, double b) {
    const double r = ::fmod(a, b);
    return r < 0 ? r + b : r;
}

QIRCU_HD float mod(float a, float b) {
    const float r = ::fmodf(a, b);
    return r < 0 ? r + b : r;
}

QIRCU_HD int mod(int a, int b) { return integer_mod(a, b); }

QIRCU_HD long mod(long a, long b) { return integer_mod(a, b); }

QIRCU_HD int truediv(int a, int b) { return integer_truediv(a, b); }

QIRCU_HD long truediv(long a, long b) { return integer_truediv(a, b); }

template <typename T>
QIRCU_HD T min(T a, T b) {
    if (a != a) return b;
    if (b != b) return a;
    return (a > b) ? b : a;
}

template <typename T>
QIRCU_HD T max(T a, T b) {
    if (a != a) return b;
    if (b != b) return a;
    return (a > b) ? a : b;
}

template QIRCU_HD double min<double>(double, double);
template QIRCU_HD float min<float>(float, float);
template QIRCU_HD double max<double>(double, double);
template QIRCU_HD float max<float>(float, float);

QIRCU_HD double arg(double x, double y) {
    const double r = ::sqrt(x * x + y * y);
    if (!(r > 0)) return 0;
    double theta;
    if (x >= y && y >= -x) {
        theta = ::asin(y / r);
    } else if (y >= x && y >= -x) {
        theta = ::acos(x / r);
    } else if (y >= x && y <= -x) {
        theta = pi - ::asin(y / r);
    } else {
        theta = 2.0 * pi - ::acos(x / r);
    }
    if (theta < 0) theta = theta + 2.0 * pi;
    return theta;
}

QIRCU_HD void get_azel(double x, double y, double z, double* az, double* el) {
    const double h2 = x * x + y * y;
    const double r = ::sqrt(z * z + h2);
    if (!(r > 0)) {
        *az = 0;
        *el = 0;
        return;
    }
    const double h = ::sqrt(h2);
    if (h > 0) {
        *az = arg(x, y);
        *el = ::atan(z / h);
        return;
    }
    *az = 0;
    *el = z > 0 ? pi / 2.0 : -pi / 2.0;
}

void test_qircumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace qircuda
