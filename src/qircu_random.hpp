/// @file
/// Deterministic generators dpr32 and dpr64, whose whole state is a caller-owned
/// seed, and seedless hash noise. Host and device code.
#ifndef QIRCU_RANDOM_HPP
#define QIRCU_RANDOM_HPP

#include "zarovedo2.hpp"

namespace qircuda {

static constexpr int dpr32_mod = 536870912;  ///< 2^29
static constexpr int dpr32_mult = 25137;
static constexpr long random_dpr64_mod = 4294967295L;  ///< 2^32 - 1
static constexpr long random_dpr64_mult = 1201633L;

/// seed := (seed * 25137 + 1, wrapping in 32 bits) reduced into [0, 2^29).
/// A null seed is left alone.
QIRCU_HD void dpr32_nextseed(int* seed);
/// Advances the seed and returns float(seed) * 2^-29, in [0, 1] (advanced seeds
/// of 2^29 - 16 and above give exactly 1). A null seed draws from 1 every time.
QIRCU_HD float dpr32_randf(int* seed);
/// Standard normal deviate (Box-Muller, cosine branch) from two uniform draws;
/// advances the seed two steps. +-infinity when the first draw is 0. A null
/// seed draws from 1 every time.
QIRCU_HD float dpr32_randnf(int* seed);
/// Advances the seed n steps, as n calls of dpr32_nextseed would, composing the
/// step's affine map by squaring: O(log n), any n >= 0 (n may exceed the
/// period 2^29). A negative n prints "qircu::dpr32_skipahead error: invalid
/// argument" and leaves the seed alone; n = 0 and a null seed change nothing.
QIRCU_HD void dpr32_skipahead(int* seed, long long n);

/// seed := (seed * 1201633 + 1, wrapping in 64 bits) reduced into [0, 2^32 - 1).
/// A null seed is left alone.
QIRCU_HD void dpr64_nextseed(long* seed);
/// Advances the seed and returns double(seed) / 4294967294, in [0, 1].
/// A null seed draws from 0 every time.
QIRCU_HD double dpr64_randd(long* seed);
/// Advances the seed and returns float(seed) * 2^-32, in [0, 1] (advanced seeds
/// of 2^32 - 128 and above give exactly 1). A null seed draws from 0 every time.
QIRCU_HD float dpr64_randf(long* seed);
/// Advances the seed n steps, as n calls of dpr64_nextseed would, in O(log n);
/// any n >= 0. A negative n prints "qircu::dpr64_skipahead error: invalid
/// argument" and leaves the seed alone; n = 0 and a null seed change nothing.
QIRCU_HD void dpr64_skipahead(long* seed, long long n);

///@{
/// Print ten draws of each dpr32 / dpr64 deviate from seed 133.
void test_dprg32();
void test_dprg64();
///@}

/// Hash noise in [0, 1) for finite input; NaN for an infinite or NaN
/// coordinate; x and -x hash alike. Host and device results may differ
/// completely (the device contracts products and sums).
QIRCU_HD float fhash1d_su(float x);
/// Hashes z first, then chains y and x through fhash1d_su(1000 h^2 + coordinate).
QIRCU_HD float fhash3d_su(float x, float y, float z);
/// Hashes w first, then chains z, y and x.
QIRCU_HD float fhash4d_su(float x, float y, float z, float w);

}  // namespace qircuda

#endif
