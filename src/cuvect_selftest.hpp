// The 3-D vector self-test, shared by the cuvect3 and cuvect3f units.
#ifndef CUVECT_SELFTEST_HPP
#define CUVECT_SELFTEST_HPP

#include "cuvect_types.hpp"

#include <cstdio>
#include <cstdlib>

namespace qircuda {
namespace detail {

// The 3-D self-test: a random matrix, its flat inverse and their product, then
// the vector operations. `draw` returns one value from rand().
template <typename R, typename Draw>
void run_vector_logic_test(Draw draw) {
    using vector = basic_cuvect3<R>;
    std::puts("3 dim vector and matrix functional tests on host side");
    vector a, b, c;
    R ma[9], mb[9], mc[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // One draw fills the same cell of both matrices, because mb is inverted in place below
            // while ma must keep the original for the products.
            const R x = draw();
            ma[i + 3 * j] = x;
            mb[i + 3 * j] = x;
        }
    }
    mat3_inverse(mb);
    // mc should print close to the identity matrix; nothing here compares it, so the check is by
    // eye.
    mat3_mult(ma, mb, mc);
    const auto print_matrix = [](const char* format, const R* m) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) std::printf(format, i, j, static_cast<double>(m[i + 3 * j]));
    };
    print_matrix("ma[%d,%d] = %1.3f\n", ma);
    print_matrix("mb[%d,%d] = %1.3f\n", mb);
    print_matrix("mc[%d,%d] = %1.3f\n", mc);

    // Round trip: ma is applied first and its inverse second, so b should come back near (1, 1,
    // 1).
    a = vector(1, 1, 1);
    b = mat3_mult(ma, a);
    b = mat3_mult(mb, b);
    for (int i = 0; i < 3; ++i)
        std::printf("a[%d] = %1.3f, b[%d] = %1.3f\n", i, static_cast<double>(a[i]), i, static_cast<double>(b[i]));

    // Captures by reference, so each call prints what a, b and c hold at that moment.
    const auto print_vectors = [&] {
        for (int i = 0; i < 3; ++i)
            std::printf("a[%d] = %1.3f, b[%d] = %1.3f, c[%d] = %1.3f\n", i, static_cast<double>(a[i]), i,
                        static_cast<double>(b[i]), i, static_cast<double>(c[i]));
    };
    const auto print_dots_and_norms = [&] {
        std::printf("c dot a = %1.3f, c dot b = %1.3f\n", static_cast<double>(dot<3>(c, a)),
                    static_cast<double>(dot<3>(c, b)));
        std::printf("norm(a)=%1.3f, norm(b)=%1.3f, norm(c)=%1.3f\n", static_cast<double>(norm<3>(a)),
                    static_cast<double>(norm<3>(b)), static_cast<double>(norm<3>(c)));
    };
    a = vector(1, 0, 1);
    b = vector(0, 1, -1);
    c = a + b;
    print_vectors();
    c = c / R(2);
    print_vectors();
    // Gives (-1, 1, 1), perpendicular to both inputs: c dot a = -1 + 0 + 1 = 0 and c dot b = 0 + 1
    // - 1 = 0.
    c = cross(a, b);
    print_vectors();
    print_dots_and_norms();
    a = normalize<3>(a);
    b = normalize<3>(b);
    // Scaled on its own rather than recomputed: the cross product of the unit a and b would have
    // length 0.866, not 1.
    c = normalize<3>(c);
    print_vectors();
    print_dots_and_norms();
}

}  // namespace detail
}  // namespace qircuda

#endif
