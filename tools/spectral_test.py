#!/usr/bin/env python3
"""Spectral test of a linear congruential generator x -> a x + c (mod m).

    spectral_test.py [--a A] [--m M] [--dims 2..8]

For each dimension t prints nu_t, the length of the shortest non-zero vector
s with s_1 + s_2 a + ... + s_t a^(t-1) = 0 (mod m): successive t-tuples of
outputs lie on parallel hyperplanes 1 / nu_t apart. Also the figure of merit
nu_t / (gamma_t^(1/2) m^(1/t)), 1 for the best lattice possible (S_t;
multipliers chosen for it reach 0.7 to 0.9). The shortest vector comes from an
LLL-reduced basis and a search over small combinations of it. Defaults: the
dpr32 generator (a = 25137, m = 2^29). Standard library only.
"""
import argparse
import itertools
import math
from fractions import Fraction

# gamma_t^t, Hermite's constants for t = 2 .. 8.
HERMITE_POWER = {2: Fraction(4, 3), 3: 2, 4: 4, 5: 8, 6: Fraction(64, 3), 7: 64, 8: 256}


def dot(u, v):
    return sum(x * y for x, y in zip(u, v))


def lll(basis, delta=Fraction(3, 4)):
    """LLL reduction of integer row vectors, exact arithmetic."""
    b = [list(v) for v in basis]
    n = len(b)

    def gram_schmidt():
        ortho, mu = [], [[Fraction(0)] * n for _ in range(n)]
        for i in range(n):
            v = [Fraction(x) for x in b[i]]
            for j in range(i):
                mu[i][j] = Fraction(dot(b[i], ortho[j])) / dot(ortho[j], ortho[j])
                v = [x - mu[i][j] * y for x, y in zip(v, ortho[j])]
            ortho.append(v)
        return ortho, mu

    ortho, mu = gram_schmidt()
    k = 1
    while k < n:
        for j in range(k - 1, -1, -1):
            q = round(mu[k][j])
            if q:
                b[k] = [x - q * y for x, y in zip(b[k], b[j])]
                ortho, mu = gram_schmidt()
        if dot(ortho[k], ortho[k]) >= (delta - mu[k][k - 1] ** 2) * dot(ortho[k - 1], ortho[k - 1]):
            k += 1
        else:
            b[k], b[k - 1] = b[k - 1], b[k]
            ortho, mu = gram_schmidt()
            k = max(k - 1, 1)
    return b


def shortest(a, m, t, reach=2):
    basis = [[m] + [0] * (t - 1)] + [[-pow(a, i, m)] + [0] * (i - 1) + [1] + [0] * (t - 1 - i) for i in range(1, t)]
    reduced = lll(basis)
    best = min(dot(v, v) for v in reduced)
    for coefficients in itertools.product(range(-reach, reach + 1), repeat=t):
        if any(coefficients):
            v = [sum(c * r[i] for c, r in zip(coefficients, reduced)) for i in range(t)]
            best = min(best, dot(v, v))
    return math.sqrt(best)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--a", type=int, default=25137)
    parser.add_argument("--m", type=int, default=2**29)
    parser.add_argument("--dims", type=int, default=8)
    args = parser.parse_args()
    print(f"a = {args.a}, m = {args.m}")
    print("| t | nu_t | hyperplane distance 1/nu_t | figure of merit S_t |")
    print("|---|---|---|---|")
    for t in range(2, args.dims + 1):
        nu = shortest(args.a, args.m, t, reach=2 if t <= 6 else 1)
        merit = nu / (float(HERMITE_POWER[t]) ** (1 / (2 * t)) * args.m ** (1 / t))
        print(f"| {t} | {nu:.1f} | {1 / nu:.3g} | {merit:.3f} |")


if __name__ == "__main__":
    main()
