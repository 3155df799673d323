// exp, log and log1p, written once for the oxygen formulas, so that they give
// the same bits in the C library and on every SIMD path, on every platform,
// whatever its maths library.
//
// Like the formulas of quenching.hpp these are templates on the number type
// T (double, or a SIMD vector of doubles with one reading per lane) and use
// only +, -, * and / of doubles, each rounded once by the CPU under the
// project's floating-point discipline (no contraction, no fast-math), in the
// order written.  Two primitives work on the bits and are exact by
// construction, so they may be written differently for each T:
//
//   pow2i(k)         2^k for an integral k in [-1022, 1023];
//   mantissa(x, e)   for a positive normal x, m in [1, 2) with x = m * 2^e,
//                    e returned as an integral double;
//
// and select(c, a, b) picks a where the comparison c holds, b elsewhere, and
// splat(a, x) is the double a as a T like x.  Relational comparisons
// (<, >) signal on NaN, so NaN lanes are set aside by == and != first: no
// floating-point exception is raised that the result does not call for.
//
// Method (the textbook one, with no tables):
//   exp(x) = 2^k * exp(r), k = x/ln 2 rounded to an integer, r = x - k ln 2
//     with ln 2 in two parts (Cody & Waite), so that |r| <= ln 2 / 2 when
//     rounding to nearest, and exp(r) by its Taylor series to r^13, whose
//     remainder is below 2^-56 there.  The polynomials are evaluated in
//     pairs of terms (Estrin's scheme), for short chains of dependent
//     operations.
//   log(x) = k ln 2 + log(m), m in [sqrt(1/2), sqrt(2)), and with f = m - 1,
//     s = f/(2 + f): log(m) = 2 atanh(s) = f - (f^2/2 - s (f^2/2 + R)),
//     R = sum of 2 s^(2i)/(2i + 1) for i = 1..10, whose remainder is below
//     2^-58 relative (s^2 < 0.0295).
//   log1p(u) = log(1 + u) plus the part of u that 1 + u rounded away, over
//     1 + u (by a short series, not a division).
// Each is within about an ulp of the true value over the doubles; the
// oxygen tests hold the formulas built on them to a 50-digit evaluation.
//
// Special values as IEEE-754 asks: exp(+inf) = inf, exp(-inf) = 0, overflow
// to inf, gradual underflow; log(0) = -inf, log(x < 0) = NaN, log(inf) = inf;
// NaN in, NaN out.
#ifndef TEVRIND_SRC_ELEMENTARY_HPP
#define TEVRIND_SRC_ELEMENTARY_HPP

#include "quenching.hpp"  // the floating-point guards

#include <cstdint>
#include <cstring>
#include <limits>

namespace tevrind {
namespace elementary {

// --- The primitives for plain doubles ------------------------------------------

inline double pow2i(double k)
{
    // k + 2^52 + 1023 holds k + 1023 in the low bits of its significand.
    const double biased = k + 4503599627371519.0;  // 2^52 + 1023
    std::uint64_t bits;
    std::memcpy(&bits, &biased, sizeof bits);
    bits <<= 52;
    double r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

inline double mantissa(double x, double& e)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // The biased exponent as the low bits of 2^52 + it, exactly.
    const std::uint64_t exponent = (bits >> 52) | 0x4330000000000000u;
    double biased;
    std::memcpy(&biased, &exponent, sizeof biased);
    e = biased - 4503599627371519.0;  // 2^52 + 1023
    bits = (bits & 0x000fffffffffffffu) | 0x3ff0000000000000u;
    double m;
    std::memcpy(&m, &bits, sizeof m);
    return m;
}

inline double select(bool c, double a, double b)
{
    return c ? a : b;
}
inline double splat(double a, double)
{
    return a;
}

// --- The functions ---------------------------------------------------------------

// ln 2 = ln2_hi + ln2_lo: ln2_hi has 42 significant bits, so that k*ln2_hi
// is exact for |k| < 2^11.
constexpr double ln2_hi = 0x1.62e42fefa38p-1;
constexpr double ln2_lo = 0x1.ef35793c7673p-45;
constexpr double log2_e = 1.4426950408889634;
// Adding and subtracting it rounds a double below 2^51 to an integer.
constexpr double round_integral = 6755399441055744.0;  // 1.5 * 2^52

template <class T>
inline T exp(T x)
{
    // Beyond +-760 the result is inf or 0 all the same; the bounds keep k and
    // its halves in range.  A NaN goes through as NaN, its lanes kept out of
    // the comparisons.
    const T nan_as_0 = select(x != x, splat(0.0, x), x);
    x = select(nan_as_0 > 760.0, splat(760.0, x), x);
    x = select(nan_as_0 < -760.0, splat(-760.0, x), x);
    const T k = (x * log2_e + round_integral) - round_integral;
    const T r = (x - k * ln2_hi) - k * ln2_lo;
    // q = sum of r^i/(i + 2)! for i = 0..11, in pairs (Estrin's scheme):
    // three short chains in place of one of eleven dependent steps.
    const T r2 = r * r;
    const T r4 = r2 * r2;
    const T a0 = 0.5 + r * 0.16666666666666666;
    const T a1 = 0.041666666666666664 + r * 0.008333333333333333;
    const T a2 = 0.001388888888888889 + r * 0.0001984126984126984;
    const T a3 = 2.48015873015873e-05 + r * 2.7557319223985893e-06;
    const T a4 = 2.755731922398589e-07 + r * 2.505210838544172e-08;
    const T a5 = 2.08767569878681e-09 + r * 1.6059043836821613e-10;
    const T q = (a0 + r2 * a1) + r4 * ((a2 + r2 * a3) + r4 * (a4 + r2 * a5));
    const T p = 1.0 + (r + r2 * q);
    // 2^k in two factors, each a normal number, so that only the last
    // multiplication rounds (into a subnormal, inf or 0).
    const T k1 = (k * 0.5 + round_integral) - round_integral;
    return (p * pow2i(k1)) * pow2i(k - k1);
}

// log(m) for m in [sqrt(1/2), sqrt(2)), plus k*ln 2, plus d/m for a small d
// (log(m + d) to first order) where Corrected: 1/m = (1 - s)/(1 + s) is taken
// as 1 - 2s(1 - s), within 1% since |s| < 0.172, which is plenty for a d
// below an ulp of m.
template <bool Corrected, class T>
inline T log_reduced(T m, T k, T d)
{
    const T f = m - 1.0;  // exact
    const T s = f / (2.0 + f);
    const T z = s * s;
    // R = sum of 2 z^i/(2i + 1) for i = 1..10, in pairs (Estrin's scheme).
    const T z2 = z * z;
    const T z4 = z2 * z2;
    const T a0 = 0.6666666666666666 + z * 0.4;
    const T a1 = 0.2857142857142857 + z * 0.2222222222222222;
    const T a2 = 0.18181818181818182 + z * 0.15384615384615385;
    const T a3 = 0.13333333333333333 + z * 0.11764705882352941;
    const T a4 = 0.10526315789473684 + z * 0.09523809523809523;
    const T R = z * ((a0 + z2 * a1) + z4 * ((a2 + z2 * a3) + z4 * a4));
    const T hfsq = 0.5 * (f * f);
    T low = k * ln2_lo;
    if constexpr (Corrected)
        low = low + d * (1.0 - (s + s) * (1.0 - s));
    return k * ln2_hi - ((hfsq - (s * (hfsq + R) + low)) - f);
}

// m in [sqrt(1/2), sqrt(2)) and k with x = m * 2^k, for x > 0 (subnormal
// too); for other x the caller replaces the result.
template <class T>
inline T split(T x, T& k)
{
    constexpr double min_normal = std::numeric_limits<double>::min();
    x = select(x != x, splat(1.0, x), x);
    const auto subnormal = x < min_normal;
    T m = mantissa(select(subnormal, x * 18014398509481984.0, x), k);  // 2^54
    k = select(subnormal, k - 54.0, k);
    const auto above = m > 1.4142135623730951;  // sqrt(2)
    k = select(above, k + 1.0, k);
    return select(above, m * 0.5, m);
}

// The result of log or log1p for an argument w = 1 + u outside (0, inf).
template <class T>
inline T log_special(T w, T y)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const T number = select(w != w, splat(0.0, w), w);
    y = select(w == inf, w, y);
    y = select(w == 0.0, splat(-inf, w), y);
    y = select(number < 0.0, splat(std::numeric_limits<double>::quiet_NaN(), w), y);
    return select(w != w, w, y);
}

template <class T>
inline T log(T x)
{
    T k;
    const T m = split(x, k);
    return log_special(x, log_reduced<false>(m, k, x));
}

template <class T>
inline T log1p(T u)
{
    const T w = 1.0 + u;
    T k;
    const T m = split(w, k);
    // What 1 + u lost in rounding, c = u - (w - 1) (w - 1 is exact for w in
    // [0.5, 2], and c negligible elsewhere), at the scale of m: log1p(u) =
    // log(w + c) = k ln 2 + log(m + c 2^-k).  The scale is held in range; it
    // only matters where w is near 1.
    T scale = select(k > 1000.0, splat(1000.0, k), k);
    scale = select(scale < -1000.0, splat(-1000.0, k), scale);
    const T d = (u - (w - 1.0)) * pow2i(0.0 - scale);
    const T y = log_special(w, log_reduced<true>(m, k, d));
    // A tiny u, lost in 1 + u, is its own log1p; NaN stays NaN.
    return select(w == 1.0, u, y);
}

}  // namespace elementary
}  // namespace tevrind

#endif  // TEVRIND_SRC_ELEMENTARY_HPP
