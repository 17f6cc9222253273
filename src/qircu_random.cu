#include "qircu_random.hpp"

#include <cmath>
#include <cstdio>

namespace qircuda {

namespace {

constexpr float dpr32_scale = 0x1p-29f;         // 0x31000000
constexpr double dpr64_divisor = 4294967294.0;  // 0x41EFFFFFFFC00000
constexpr float dpr64_scale = 0x1p-32f;         // 0x2F800000
constexpr float two_pi = 2.0f * pif;            // 0x40C90FDB

constexpr float hash_modulus = 10000.0f;
constexpr float hash_first_inner = 3678.453f;
constexpr float hash_first_outer = 7890.453f;
constexpr float hash_second = 8927.214f;
constexpr float hash_third = 3656.234f;
constexpr float hash_chain_weight = 1000.0f;

QIRCU_HD float chain(float h, float coordinate) { return fhash1d_su((hash_chain_weight * h) * h + coordinate); }

// x -> a x + c in a ring of unsigned integers; `then` composes the maps.
struct dpr32_affine {
    unsigned int a, c;  // modulo 2^32: the low 29 bits are those of the steps modulo 2^29
    QIRCU_HD dpr32_affine then(dpr32_affine next) const { return {next.a * a, next.a * c + next.c}; }
};

struct dpr64_affine {
    unsigned long long a, c;  // residues modulo 2^32 - 1: their products fit in 64 bits
    QIRCU_HD dpr64_affine then(dpr64_affine next) const {
        constexpr unsigned long long m = static_cast<unsigned long long>(random_dpr64_mod);
        return {next.a * a % m, (next.a * c % m + next.c) % m};
    }
};

// The step map applied n times, by squaring: one composition per bit of n.
template <typename Affine>
QIRCU_HD Affine affine_power(Affine step, long long n) {
    Affine result{1u, 0u};
    for (; n > 0; n >>= 1) {
        if (n & 1) result = result.then(step);
        step = step.then(step);
    }
    return result;
}

QIRCU_HD bool refuse_negative_steps(const char* operation, long long n) {
    if (n >= 0) return false;
    ::printf("qircu::%s error: invalid argument\n", operation);
    return true;
}

}  // namespace

QIRCU_HD void dpr32_nextseed(int* seed) {
    if (seed == nullptr) return;
    // Wrapping 32-bit product and sum, done in unsigned arithmetic.
    const int v = static_cast<int>(static_cast<unsigned int>(*seed) * static_cast<unsigned int>(dpr32_mult) + 1u);
    int r = v % dpr32_mod;
    if (r < 0) r = r + dpr32_mod;
    *seed = r;
}

QIRCU_HD float dpr32_randf(int* seed) {
    int x = seed != nullptr ? *seed : 1;
    dpr32_nextseed(&x);
    if (seed != nullptr) *seed = x;
    return static_cast<float>(x) * dpr32_scale;
}

QIRCU_HD float dpr32_randnf(int* seed) {
    int x = seed != nullptr ? *seed : 1;
    const float u1 = dpr32_randf(&x);
    const float u2 = dpr32_randf(&x);
    const float radius = ::sqrtf(::logf(u1) * -2.0f);
    const float angle = u2 * two_pi;
    const float result = ::cosf(angle) * radius;
    if (seed != nullptr) *seed = x;
    return result;
}

QIRCU_HD void dpr32_skipahead(int* seed, long long n) {
    if (refuse_negative_steps("dpr32_skipahead", n) || seed == nullptr || n == 0) return;
    // Reduction modulo 2^29 commutes with the wrapping 32-bit step, so any
    // start, in range or not, goes through the composed map directly.
    const dpr32_affine steps = affine_power(dpr32_affine{static_cast<unsigned int>(dpr32_mult), 1u}, n);
    const unsigned int mask = static_cast<unsigned int>(dpr32_mod) - 1u;
    *seed = static_cast<int>((steps.a * static_cast<unsigned int>(*seed) + steps.c) & mask);
}

QIRCU_HD void dpr64_nextseed(long* seed) {
    if (seed == nullptr) return;
    const long v =
        static_cast<long>(static_cast<unsigned long>(*seed) * static_cast<unsigned long>(random_dpr64_mult) + 1ul);
    long r = v % random_dpr64_mod;
    if (r < 0) r = r + random_dpr64_mod;
    *seed = r;
}

QIRCU_HD void dpr64_skipahead(long* seed, long long n) {
    if (refuse_negative_steps("dpr64_skipahead", n) || seed == nullptr || n == 0) return;
    // The first step wraps in 64 bits for starts out of range; from then on the
    // seed is a residue and the steps are exact modular arithmetic.
    long x = *seed;
    dpr64_nextseed(&x);
    const dpr64_affine steps =
        affine_power(dpr64_affine{static_cast<unsigned long long>(random_dpr64_mult), 1u}, n - 1);
    constexpr unsigned long long m = static_cast<unsigned long long>(random_dpr64_mod);
    *seed = static_cast<long>((steps.a * static_cast<unsigned long long>(x) % m + steps.c) % m);
}

QIRCU_HD double dpr64_randd(long* seed) {
    long x = seed != nullptr ? *seed : 0;
    dpr64_nextseed(&x);
    if (seed != nullptr) *seed = x;
    return static_cast<double>(x) / dpr64_divisor;
}

QIRCU_HD float dpr64_randf(long* seed) {
    long x = seed != nullptr ? *seed : 0;
    dpr64_nextseed(&x);
    if (seed != nullptr) *seed = x;
    return static_cast<float>(x) * dpr64_scale;
}

void test_dprg32() {
    std::puts("Tests for dprg:");
    std::puts("dpr32_randf test");
    int seed = 133;
    for (int i = 0; i < 10; ++i) {
        const float r = dpr32_randf(&seed);
        std::printf("seed: %lld rand: %1.4f\n", static_cast<long long>(seed), static_cast<double>(r));
    }
    std::puts("\n\ndpr32_randnf test");
    seed = 133;
    for (int i = 0; i < 10; ++i) {
        const float r = dpr32_randnf(&seed);
        std::printf("seed: %lld rand: %1.4f\n", static_cast<long long>(seed), static_cast<double>(r));
    }
}

void test_dprg64() {
    std::puts("Tests for dprg:");
    std::puts("dpr64_randd test");
    long seed = 133;
    for (int i = 0; i < 10; ++i) {
        const double r = dpr64_randd(&seed);
        std::printf("seed: %lld rand: %1.4f\n", static_cast<long long>(seed), r);
    }
    std::puts("\n");
    std::puts("dpr64_randf test");
    seed = 133;
    for (int i = 0; i < 10; ++i) {
        const float r = dpr64_randf(&seed);
        std::printf("seed: %lld rand: %1.4f\n", static_cast<long long>(seed), static_cast<double>(r));
    }
}

QIRCU_HD float fhash1d_su(float x) {
    // Written with products rather than a branch so that +-infinity gives 0 * inf = NaN.
    float a = (x > 0 ? 1.0f : 0.0f) * x - (x < 0 ? 1.0f : 0.0f) * x;
    a = ::fmodf(a, hash_modulus);
    const float b = ::fmodf((hash_first_inner + a) * a + hash_first_outer, hash_modulus);
    const float c = ::fmodf((hash_second + b) * b, hash_modulus);
    const float d = ::fmodf((hash_third + c) * c, hash_modulus);
    return d / hash_modulus;
}

QIRCU_HD float fhash3d_su(float x, float y, float z) {
    float h = fhash1d_su(z);
    h = chain(h, y);
    return chain(h, x);
}

QIRCU_HD float fhash4d_su(float x, float y, float z, float w) {
    float h = fhash1d_su(w);
    h = chain(h, z);
    h = chain(h, y);
    return chain(h, x);
}

}  // namespace qircuda
