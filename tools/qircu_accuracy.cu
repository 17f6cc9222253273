// Accuracy of the complex functions and operations of both precisions, and of
// the scalar arg, against GNU MPC at 256 bits, with std::complex on the same
// points side by side.
//
//   qircu_accuracy [--points N] [--check]
//
// Every function is scored on its own conventions: the library's log, arg and
// pow on its branch (the cut along the positive real axis, angles in
// [0, 2 pi]), std::complex on the principal branch. The error of a part is
// |computed - exact| in units in the last place of the exact value in the
// target precision; a non-finite result where the exact value is finite and
// representable counts apart. Prints one line per function, precision and
// region. --check runs the headline bounds instead and fails when one is
// exceeded, or when the library gives more non-finite results than
// std::complex on the same points (a quick run for CI).
#include "qircu_comp128.hpp"
#include "qircu_comp64.hpp"
#include "qircumath.hpp"

#include <mpc.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr mpfr_prec_t reference_bits = 256;

// A 256-bit complex value, released on scope exit.
struct exact {
    mpc_t z;
    exact() { mpc_init2(z, reference_bits); }
    ~exact() { mpc_clear(z); }
    exact(const exact&) = delete;
    exact& operator=(const exact&) = delete;
};

struct point {
    double re, im;
};

// The regions of the complex plane that the table reports, as magnitude
// ranges and angle sets; `float_scale` shrinks the huge magnitudes for float.
struct region {
    const char* name;
    std::function<std::vector<point>(int n, bool single)> make;
};

std::vector<point> polar_grid(int n, double lo, double hi, const std::vector<double>& angles) {
    std::vector<point> points;
    for (int i = 0; i < n; ++i) {
        const double r = lo * std::pow(hi / lo, (i + 0.5) / n);
        for (double a : angles) points.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return points;
}

std::vector<double> even_angles(int n) {
    std::vector<double> a;
    for (int k = 0; k < n; ++k) a.push_back(2 * M_PI * (k + 0.37) / n);
    return a;
}

const std::vector<region>& regions() {
    static const std::vector<region> all = {
        {"grid 1e-3..1e3", [](int n, bool) { return polar_grid(n, 1e-3, 1e3, even_angles(n)); }},
        {"near zero 1e-8..1e-3", [](int n, bool) { return polar_grid(n, 1e-8, 1e-3, even_angles(n)); }},
        {"unit circle 1+-1e-2",
         [](int n, bool) {
             std::vector<point> p;
             for (int i = 0; i < n; ++i) {
                 const double r = 1 + (i % 2 ? 1 : -1) * std::pow(10.0, -2 - 4.0 * i / n);
                 for (double a : even_angles(n)) p.push_back({r * std::cos(a), r * std::sin(a)});
             }
             return p;
         }},
        {"large imaginary part 10..1000",
         [](int n, bool) {
             std::vector<point> p;
             for (int i = 0; i < n; ++i)
                 for (int k = 0; k < n; ++k) {
                     const double y = 10 * std::pow(100.0, (i + 0.5) / n) * (k % 2 ? 1 : -1);
                     p.push_back({-3 + 6.0 * k / n, y});
                 }
             return p;
         }},
        {"branch cut, angle 1e-12..1e-2",
         [](int n, bool) {
             std::vector<double> a;
             for (int k = 0; k < n; ++k) {
                 const double t = std::pow(10.0, -12 + 10.0 * k / n);
                 a.push_back(t);
                 a.push_back(2 * M_PI - t);
             }
             return polar_grid(n, 1e-2, 1e2, a);
         }},
        {"huge 1e100..1e300 (float 1e20..1e38)",
         [](int n, bool single) {
             return single ? polar_grid(n, 1e20, 1e38, even_angles(n)) : polar_grid(n, 1e100, 1e300, even_angles(n));
         }},
    };
    return all;
}

// Units in the last place of x in a format of `bits` significant bits whose
// smallest subnormal is 2^min_exponent.
double ulp_error(double computed, const mpfr_t exact_part, int bits, int min_exponent) {
    mpfr_t diff;
    mpfr_init2(diff, reference_bits);
    mpfr_set_d(diff, computed, MPFR_RNDN);
    mpfr_sub(diff, diff, exact_part, MPFR_RNDN);
    mpfr_abs(diff, diff, MPFR_RNDN);
    long e = mpfr_zero_p(exact_part) ? min_exponent + bits : mpfr_get_exp(exact_part);
    e = std::max<long>(e - bits, min_exponent);
    mpfr_mul_2si(diff, diff, -e, MPFR_RNDN);
    const double u = mpfr_get_d(diff, MPFR_RNDN);
    mpfr_clear(diff);
    return u;
}

bool representable(const mpfr_t x, double largest) {
    return mpfr_number_p(x) && mpfr_cmpabs_ui(x, 0) >= 0 && mpfr_get_d(x, MPFR_RNDZ) <= largest &&
           mpfr_get_d(x, MPFR_RNDZ) >= -largest;
}

struct score {
    std::vector<double> re, im;  // ulp errors of finite results
    long points = 0, non_finite = 0;
    double worst = -1;
    point worst_input{0, 0};

    void add(point input, double ulp_re, double ulp_im) {
        re.push_back(ulp_re);
        im.push_back(ulp_im);
        if (std::max(ulp_re, ulp_im) > worst) {
            worst = std::max(ulp_re, ulp_im);
            worst_input = input;
        }
    }
    static double percentile(std::vector<double> v, double q) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(q * (v.size() - 1))];
    }
    double max_re() const { return re.empty() ? 0 : *std::max_element(re.begin(), re.end()); }
    double max_im() const { return im.empty() ? 0 : *std::max_element(im.begin(), im.end()); }
};

// The exact result of an operation on the rounded inputs, on the chosen branch.
using exact_op = void (*)(mpc_t out, const mpc_t z, const mpc_t w, bool library_branch);
// The computed result in double and in float, library and std::complex.
template <typename C>
using computed_op = std::function<C(C z, C w)>;

// log on the library's branch: the imaginary part in [0, 2 pi].
void library_log(mpc_t out, const mpc_t z) {
    mpc_log(out, z, MPC_RNDNN);
    if (mpfr_sgn(mpc_imagref(out)) < 0) {
        mpfr_t two_pi;
        mpfr_init2(two_pi, reference_bits);
        mpfr_const_pi(two_pi, MPFR_RNDN);
        mpfr_mul_2ui(two_pi, two_pi, 1, MPFR_RNDN);
        mpfr_add(mpc_imagref(out), mpc_imagref(out), two_pi, MPFR_RNDN);
        mpfr_clear(two_pi);
    }
}

void exact_log(mpc_t out, const mpc_t z, const mpc_t, bool library_branch) {
    if (library_branch)
        library_log(out, z);
    else
        mpc_log(out, z, MPC_RNDNN);
}

template <int (*f)(mpc_ptr, mpc_srcptr, mpc_rnd_t)>
void exact_unary(mpc_t out, const mpc_t z, const mpc_t, bool) {
    f(out, z, MPC_RNDNN);
}

void exact_mul(mpc_t out, const mpc_t z, const mpc_t w, bool) { mpc_mul(out, z, w, MPC_RNDNN); }
void exact_div(mpc_t out, const mpc_t z, const mpc_t w, bool) { mpc_div(out, z, w, MPC_RNDNN); }

// exp(w log z) with log on the given branch; the library gives 0 at z = 0.
void exact_pow(mpc_t out, const mpc_t z, const mpc_t w, bool library_branch) {
    exact_log(out, z, w, library_branch);
    mpc_mul(out, out, w, MPC_RNDNN);
    mpc_exp(out, out, MPC_RNDNN);
}

// |z| and arg z as a complex value with a zero imaginary part.
void exact_abs(mpc_t out, const mpc_t z, const mpc_t, bool) {
    mpc_abs(mpc_realref(out), z, MPFR_RNDN);
    mpfr_set_zero(mpc_imagref(out), 1);
}

void exact_arg(mpc_t out, const mpc_t z, const mpc_t w, bool library_branch) {
    exact_log(out, z, w, library_branch);
    mpfr_swap(mpc_realref(out), mpc_imagref(out));
    mpfr_set_zero(mpc_imagref(out), 1);
}

struct function_row {
    const char* name;
    exact_op exact;
    bool binary;  // w is the next grid point (mul, div) rather than the fixed exponent
    computed_op<qircuda::cmp::cucomp128> library128;
    computed_op<qircuda::cmp::cucomp64> library64;
    computed_op<std::complex<double>> std128;
    computed_op<std::complex<float>> std64;
    point exponent;  // w for pow
};

using qircuda::cmp::cucomp128;
using qircuda::cmp::cucomp64;
using std128 = std::complex<double>;
using std64 = std::complex<float>;

template <typename C>
C real_part(typename C::value_type x) {
    return C(x);
}

const std::vector<function_row>& functions() {
    namespace q = qircuda::cmp;
    static const std::vector<function_row> all = {
        {"z * w", exact_mul, true, [](cucomp128 z, cucomp128 w) { return z * w; },
         [](cucomp64 z, cucomp64 w) { return z * w; }, [](std128 z, std128 w) { return z * w; },
         [](std64 z, std64 w) { return z * w; }, {0, 0}},
        {"z / w", exact_div, true, [](cucomp128 z, cucomp128 w) { return z / w; },
         [](cucomp64 z, cucomp64 w) { return z / w; }, [](std128 z, std128 w) { return z / w; },
         [](std64 z, std64 w) { return z / w; }, {0, 0}},
        {"exp", exact_unary<mpc_exp>, false, [](cucomp128 z, cucomp128) { return q::exp(z); },
         [](cucomp64 z, cucomp64) { return q::exp(z); }, [](std128 z, std128) { return std::exp(z); },
         [](std64 z, std64) { return std::exp(z); }, {0, 0}},
        {"log", exact_log, false, [](cucomp128 z, cucomp128) { return q::log(z); },
         [](cucomp64 z, cucomp64) { return q::log(z); }, [](std128 z, std128) { return std::log(z); },
         [](std64 z, std64) { return std::log(z); }, {0, 0}},
        {"sin", exact_unary<mpc_sin>, false, [](cucomp128 z, cucomp128) { return q::sin(z); },
         [](cucomp64 z, cucomp64) { return q::sin(z); }, [](std128 z, std128) { return std::sin(z); },
         [](std64 z, std64) { return std::sin(z); }, {0, 0}},
        {"cos", exact_unary<mpc_cos>, false, [](cucomp128 z, cucomp128) { return q::cos(z); },
         [](cucomp64 z, cucomp64) { return q::cos(z); }, [](std128 z, std128) { return std::cos(z); },
         [](std64 z, std64) { return std::cos(z); }, {0, 0}},
        {"tan", exact_unary<mpc_tan>, false, [](cucomp128 z, cucomp128) { return q::tan(z); },
         [](cucomp64 z, cucomp64) { return q::tan(z); }, [](std128 z, std128) { return std::tan(z); },
         [](std64 z, std64) { return std::tan(z); }, {0, 0}},
        {"sinh", exact_unary<mpc_sinh>, false, [](cucomp128 z, cucomp128) { return q::sinh(z); },
         [](cucomp64 z, cucomp64) { return q::sinh(z); }, [](std128 z, std128) { return std::sinh(z); },
         [](std64 z, std64) { return std::sinh(z); }, {0, 0}},
        {"cosh", exact_unary<mpc_cosh>, false, [](cucomp128 z, cucomp128) { return q::cosh(z); },
         [](cucomp64 z, cucomp64) { return q::cosh(z); }, [](std128 z, std128) { return std::cosh(z); },
         [](std64 z, std64) { return std::cosh(z); }, {0, 0}},
        {"tanh", exact_unary<mpc_tanh>, false, [](cucomp128 z, cucomp128) { return q::tanh(z); },
         [](cucomp64 z, cucomp64) { return q::tanh(z); }, [](std128 z, std128) { return std::tanh(z); },
         [](std64 z, std64) { return std::tanh(z); }, {0, 0}},
        {"pow(z, 0.5)", exact_pow, false, [](cucomp128 z, cucomp128) { return q::pow(z, 0.5); },
         [](cucomp64 z, cucomp64) { return q::pow(z, 0.5f); }, [](std128 z, std128) { return std::pow(z, 0.5); },
         [](std64 z, std64) { return std::pow(z, 0.5f); }, {0.5, 0}},
        {"pow(z, 1.3+0.4i)", exact_pow, false,
         [](cucomp128 z, cucomp128) { return q::pow(z, q::dtocomp(1.3, 0.4)); },
         [](cucomp64 z, cucomp64) { return q::pow(z, q::dtocomp64(1.3f, 0.4f)); },
         [](std128 z, std128) { return std::pow(z, std128(1.3, 0.4)); },
         [](std64 z, std64) { return std::pow(z, std64(1.3f, 0.4f)); }, {1.3, 0.4}},
        {"mag / abs", exact_abs, false, [](cucomp128 z, cucomp128) { return cucomp128(z.mag()); },
         [](cucomp64 z, cucomp64) { return cucomp64(z.mag()); }, [](std128 z, std128) { return std128(std::abs(z)); },
         [](std64 z, std64) { return std64(std::abs(z)); }, {0, 0}},
        {"arg", exact_arg, false, [](cucomp128 z, cucomp128) { return cucomp128(qircuda::arg(z.re, z.im)); },
         [](cucomp64 z, cucomp64) { return cucomp64(z.arg()); }, [](std128 z, std128) { return std128(std::arg(z)); },
         [](std64 z, std64) { return std64(std::arg(z)); }, {0, 0}},
    };
    return all;
}

// Scores one function in one precision over the points: the library's and
// std::complex's results against the exact values on each one's branch.
template <typename Lib, typename Std>
void measure(const function_row& f, const std::vector<point>& points, const computed_op<Lib>& lib,
             const computed_op<Std>& stdf, int bits, int min_exponent, double largest, score& lib_score,
             score& std_score) {
    using R = typename Std::value_type;
    exact z, w, out;
    const point exponent = f.exponent;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const R zr = static_cast<R>(points[i].re), zi = static_cast<R>(points[i].im);
        const point next = points[(i + 1) % points.size()];
        const R wr = static_cast<R>(f.binary ? next.re : exponent.re);
        const R wi = static_cast<R>(f.binary ? next.im : exponent.im);
        mpc_set_d_d(z.z, zr, zi, MPC_RNDNN);
        mpc_set_d_d(w.z, wr, wi, MPC_RNDNN);
        Lib lz;
        lz.re = zr;
        lz.im = zi;
        Lib lw;
        lw.re = wr;
        lw.im = wi;
        const Lib l = lib(lz, lw);
        const Std s = stdf(Std(zr, zi), Std(wr, wi));
        for (int which = 0; which < 2; ++which) {
            const bool library = which == 0;
            f.exact(out.z, z.z, w.z, library);
            score& sc = library ? lib_score : std_score;
            const double re = library ? static_cast<double>(l.re) : static_cast<double>(s.real());
            const double im = library ? static_cast<double>(l.im) : static_cast<double>(s.imag());
            const bool exact_finite = representable(mpc_realref(out.z), largest) &&
                                      representable(mpc_imagref(out.z), largest);
            if (!exact_finite) continue;
            ++sc.points;
            if (!std::isfinite(re) || !std::isfinite(im)) {
                ++sc.non_finite;
                continue;
            }
            sc.add({static_cast<double>(zr), static_cast<double>(zi)},
                   ulp_error(re, mpc_realref(out.z), bits, min_exponent),
                   ulp_error(im, mpc_imagref(out.z), bits, min_exponent));
        }
    }
}

std::string ulps(double u) {
    char text[32];
    if (u < 1e4)
        std::snprintf(text, sizeof text, "%.1f", u);
    else
        std::snprintf(text, sizeof text, "%.1e", u);
    return text;
}

struct result {
    score library, standard;
};

result run(const function_row& f, const region& r, bool single, int n) {
    result res;
    const std::vector<point> points = r.make(n, single);
    if (single)
        measure<cucomp64, std64>(f, points, f.library64, f.std64, 24, -149, std::numeric_limits<float>::max(),
                                 res.library, res.standard);
    else
        measure<cucomp128, std128>(f, points, f.library128, f.std128, 53, -1074, std::numeric_limits<double>::max(),
                                   res.library, res.standard);
    return res;
}

void print_table(int n) {
    std::printf("| function | precision | region | library max re / im | library p99 re / im | library non-finite |"
                " std::complex max re / im | std::complex p99 re / im | std::complex non-finite | library worst input |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const function_row& f : functions())
        for (const bool single : {false, true})
            for (const region& r : regions()) {
                const result res = run(f, r, single, n);
                const auto share = [](const score& s) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.1f %%", s.points ? 100.0 * s.non_finite / s.points : 0.0);
                    return std::string(text);
                };
                std::printf("| %s | %s | %s | %s / %s | %s / %s | %s | %s / %s | %s / %s | %s | (%.6g, %.6g) |\n",
                            f.name, single ? "float" : "double", r.name, ulps(res.library.max_re()).c_str(),
                            ulps(res.library.max_im()).c_str(),
                            ulps(score::percentile(res.library.re, 0.99)).c_str(),
                            ulps(score::percentile(res.library.im, 0.99)).c_str(), share(res.library).c_str(),
                            ulps(res.standard.max_re()).c_str(), ulps(res.standard.max_im()).c_str(),
                            ulps(score::percentile(res.standard.re, 0.99)).c_str(),
                            ulps(score::percentile(res.standard.im, 0.99)).c_str(), share(res.standard).c_str(),
                            res.library.worst_input.re, res.library.worst_input.im);
            }
}

// The headline bounds that docs/accuracy.md states, on the grid region.
struct bound {
    const char* function;
    bool single;
    double max_ulp;
};

int check(int n) {
    const bound bounds[] = {
        {"z * w", false, 32}, {"z * w", true, 32}, {"z / w", false, 8}, {"z / w", true, 8},
        {"exp", false, 4},    {"exp", true, 4},   {"mag / abs", false, 2}, {"mag / abs", true, 2},
        {"arg", false, 4},    {"arg", true, 2},
    };
    int failures = 0;
    const region& grid = regions().front();
    for (const bound& b : bounds)
        for (const function_row& f : functions()) {
            if (std::strcmp(f.name, b.function) != 0) continue;
            const result res = run(f, grid, b.single, n);
            const double worst = std::max(res.library.max_re(), res.library.max_im());
            // Overflow where the exact value just fits is no worse than std::complex's.
            const bool ok = worst <= b.max_ulp && res.library.non_finite <= res.standard.non_finite;
            std::printf("%-10s %-6s max %8s ulp (bound %g), %ld non-finite: %s\n", b.function,
                        b.single ? "float" : "double", ulps(worst).c_str(), b.max_ulp, res.library.non_finite,
                        ok ? "ok" : "FAILED");
            failures += !ok;
        }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int n = 64;
    bool checking = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--check") == 0) {
            checking = true;
        } else if (std::strcmp(argv[k], "--points") == 0 && k + 1 < argc) {
            n = std::atoi(argv[++k]);
        } else {
            std::fprintf(stderr, "usage: qircu_accuracy [--points N] [--check]\n");
            return 2;
        }
    }
    if (n < 2) n = 2;
    if (checking) return check(n);
    std::printf("%d x %d points per region, MPC %s at %d bits\n\n", n, n, mpc_get_version(),
                static_cast<int>(reference_bits));
    print_table(n);
    return 0;
}
