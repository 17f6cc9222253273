// The printing shared by the complex self-tests of both precisions.
#ifndef QIRCU_COMP_SELFTEST_HPP
#define QIRCU_COMP_SELFTEST_HPP

#include "qircu_comp.hpp"

#include <cstdio>

namespace qircuda {
namespace cmp {
namespace detail {

// Lines 5 to 12 of the self-tests: the basic operations on a and b, every
// printed value widened to double.
template <typename R>
void print_basic_operations(basic_cucomp<R> a, basic_cucomp<R> b) {
    const auto print_parts = [](const char* label, const basic_cucomp<R>& v) {
        std::printf("%s%1.4f + %1.4fi\n", label, static_cast<double>(v[0]), static_cast<double>(v[1]));
    };
    print_parts("a=", a);
    print_parts("b=", b);
    basic_cucomp<R> c;
    c = a + b;
    print_parts("c=a+b: c=", c);
    c = a - b;
    print_parts("c=a-b: c=", c);
    c = a * b;
    print_parts("c=a*b: c=", c);
    c = a / b;
    print_parts("c=a/b: c=", c);
    std::printf("abs(a)=%1.4f\n", static_cast<double>(abs(a)));
    std::printf("arg(a)=%1.4f pi\n", static_cast<double>(arg(a)) / pi);
}

}  // namespace detail
}  // namespace cmp
}  // namespace qircuda

#endif
