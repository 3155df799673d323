// exp and log, written once for the oxygen formulas, so that they give
// the same bits in the C library and on every SIMD path, on every platform,
// whatever its maths library.
//
// Like the formulas of quenching.hpp these are templates on the number type
// T (double, or a SIMD vector of doubles with one reading per lane) and use
// only +, -, * and / of doubles, each rounded once by the CPU under the
// project's floating-point discipline (no contraction, no fast-math), in the
// order written.  The primitives work on the bits or pick values and are
// exact by construction, so they may be written differently for each T:
//
//   pow2i(k)         2^k for an integral k in [-1022, 1023];
//   mantissa(x, e)   for a positive normal x, m in [1, 2) with x = m * 2^e,
//                    e returned as an integral double;
//   reduce(x, k)     the same with m in [0.75, 1.5);
//   as_bits(x), as_double(b, x)
//                    the bits of each lane as an unsigned 64-bit integer,
//                    and back (integer +, -, &, |, <<, >> and comparisons
//                    on them are the same everywhere);
//   lookup(t, i, x)  t[i mod 16] in each lane, for a table of 16;
//   any_at_least(b, c, x)
//                    whether b >= c, unsigned, in any lane;
//
// and select(c, a, b) picks a where the comparison c holds, b elsewhere, and
// splat(a, x) is the double a as a T like x.  Relational comparisons
// (<, >) signal on NaN, so NaN lanes are set aside by == and != first: no
// floating-point exception is raised that the result does not call for.
//
// Two forms of each.  The fast forms (at the end of this file), which the
// formulas call, reduce the argument with tables of 16 entries
// (elementary_tables.hpp, written by tools/elementary_tables.py) and finish
// with a short polynomial; a table of 16 fits in two SIMD registers, so that
// on AVX-512 a lookup is one permutation of registers.  Arguments outside
// their range, and only those, go to the general forms (exp_any, log_any),
// the textbook method with no tables:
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
// Each is within about an ulp of the true value over the doubles; the
// oxygen tests hold the formulas built on them to a 50-digit evaluation.
//
// Special values as IEEE-754 asks: exp(+inf) = inf, exp(-inf) = 0, overflow
// to inf, gradual underflow; log(0) = -inf, log(x < 0) = NaN, log(inf) = inf;
// NaN in, NaN out.
#ifndef TEVRIND_SRC_ELEMENTARY_HPP
#define TEVRIND_SRC_ELEMENTARY_HPP

#include "elementary_tables.hpp"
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

// The bits of a double as an unsigned 64-bit integer, and back; a T like x
// names the type.  For a SIMD vector the integer is a vector of them.
inline std::uint64_t as_bits(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
inline double as_double(std::uint64_t b, double)
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// table[i mod 16], for each lane's i, from a table of 16.
inline double lookup(const double* table, std::uint64_t i, double)
{
    return table[i & 15u];
}
inline std::uint64_t lookup(const std::uint64_t* table, std::uint64_t i, double)
{
    return table[i & 15u];
}

// Whether b >= c (unsigned) in any lane.
inline bool any_at_least(std::uint64_t b, std::uint64_t c, double)
{
    return b >= c;
}

// For a positive normal x: m in [0.75, 1.5) and k, as an integral double,
// with x = m * 2^k, by integer operations on the bits.
template <class T>
inline T reduce_bits(T x, T& k)
{
    const auto ix = as_bits(x);
    // ix - bits(0.75) + 1023 << 52: its exponent field is k + 1023.
    const auto t = (ix - 0x3fe8000000000000u) + 0x3ff0000000000000u;
    k = as_double((t >> 52) | 0x4330000000000000u, x) - 4503599627371519.0;  // 2^52 + 1023
    return as_double((ix - (t & 0xfff0000000000000u)) + 0x3ff0000000000000u, x);
}
inline double reduce(double x, double& k)
{
    return reduce_bits(x, k);
}

// --- The functions ---------------------------------------------------------------

// The general forms are called by the fast ones for the rare special lanes
// only: out of line, so that the compiler does not evaluate them for every
// vector and pick the result afterwards.
#if defined(__GNUC__)
#define TEVRIND_OUT_OF_LINE __attribute__((noinline, cold))
#elif defined(_MSC_VER)
#define TEVRIND_OUT_OF_LINE __declspec(noinline)
#else
#define TEVRIND_OUT_OF_LINE
#endif

// ln 2 = ln2_hi + ln2_lo: ln2_hi has 42 significant bits, so that k*ln2_hi
// is exact for |k| < 2^11.
constexpr double ln2_hi = 0x1.62e42fefa38p-1;
constexpr double ln2_lo = 0x1.ef35793c7673p-45;
constexpr double log2_e = 1.4426950408889634;
// Adding and subtracting it rounds a double below 2^51 to an integer.
constexpr double round_integral = 6755399441055744.0;  // 1.5 * 2^52

template <class T>
TEVRIND_OUT_OF_LINE T exp_any(T x)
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

// log(m) for m in [sqrt(1/2), sqrt(2)), plus k*ln 2.
template <class T>
inline T log_reduced(T m, T k)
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
    return k * ln2_hi - ((hfsq - (s * (hfsq + R) + k * ln2_lo)) - f);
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

// The result of log for an argument w outside (0, inf).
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
TEVRIND_OUT_OF_LINE T log_any(T x)
{
    T k;
    const T m = split(x, k);
    return log_special(x, log_reduced(m, k));
}

// --- The fast forms, by tables ------------------------------------------------

// exp and log as the oxygen formulas call them: over the arguments they meet
// (|x| < 708 for exp, positive normal numbers for log) by a table and a
// short polynomial, with no branch and at most one division; every other
// lane, and only those, by the forms above.  Which
// form a reading takes depends on its own value alone, so a vector and the
// scalar loop give it the same bits.  The arguments of the special lanes are
// replaced before the fast form sees them, so that it raises no floating-
// point exception of its own.

// exp(x) = 2^(k/16) * exp(r), k = x*16/ln 2 rounded to an integer, r = x -
// k ln 2/16 (ln 2/16 in two parts), |r| <= ln 2/32.  2^(k/16) = 2^(k>>4) *
// 2^(j/16), j = k & 15: the table holds 2^(j/16) as a double t_j with its
// exponent field ready to take k>>4 by an integer addition, and the part of
// 2^(j/16) that t_j rounds away, relative.  exp(r) - 1 by its Taylor series
// to r^7 (remainder below 2^-59), in pairs of terms.  Within about half an
// ulp.
template <class T>
inline T exp(T x)
{
    // |x| < 708, NaN excluded: the bits of |x| as an integer, below 708's.
    const auto ax = as_bits(x) & 0x7fffffffffffffffu;
    constexpr std::uint64_t bits_708 = 0x4086200000000000u;
    const bool some_special = any_at_least(ax, bits_708, x);
    const T xc = some_special ? select(ax >= bits_708, splat(0.0, x), x) : x;
    const T kd0 = xc * table::inv_ln2_16 + round_integral;
    const auto ki = as_bits(kd0);  // low bits: 2^51 + k, and j = k mod 16
    const T kd = kd0 - round_integral;
    const T r = (xc - kd * table::ln2_hi_16) - kd * table::ln2_lo_16;
    const T scale = as_double(lookup(table::exp_scale, ki, x) + (ki << 48), x);
    const T tail = lookup(table::exp_tail, ki, x);
    const T r2 = r * r;
    const T r4 = r2 * r2;
    const T p = (tail + r) + r2 * ((0.5 + r * 0.16666666666666666) +
                                   r2 * (0.041666666666666664 + r * 0.008333333333333333) +
                                   r4 * (0.001388888888888889 + r * 0.0001984126984126984));
    const T y = scale + scale * p;
    return some_special ? select(ax >= bits_708, exp_any(x), y) : y;
}

// log(x) for a positive normal x: x = 2^k * m, m in [0.75, 1.5), by integer
// operations on the bits (or instructions that do the same exactly); c = m
// rounded to a multiple of 1/16, so that f = m - c is exact; log x = k ln 2 +
// log c + log1p(g), g = f/c, with 1/c and log c from the table.  log1p(g) as
// in log_reduced above: with s = g/(2 + g) = f/(m + c), |s| < 1/48, log1p(g)
// = g - (g^2/2 - s (g^2/2 + R)), R the series of 2 s^(2i)/(2i + 1) to i = 4
// (remainder below 2^-60 relative).  Near 1, c = 1, g = f exactly, and the
// result has full relative accuracy.
template <class T>
inline T log_table(T x)
{
    T kd;
    const T m = reduce(x, kd);
    const T n0 = m * 16.0 + round_integral;
    const T c = (n0 - round_integral) * 0.0625;
    const auto i = as_bits(n0);  // n = 12..24 in the low bits
    const T f = m - c;           // exact
    const T g = f * lookup(table::log_inv, i, x);
    const T s = f / (m + c);
    const T z = s * s;
    const T R = z * ((0.6666666666666666 + z * 0.4) +
                     (z * z) * (0.2857142857142857 + z * 0.2222222222222222));
    const T hg = 0.5 * (g * g);
    const T hi = kd * ln2_hi + lookup(table::log_hi, i, x);  // exact
    const T lo = kd * ln2_lo + lookup(table::log_lo, i, x);
    // hi + g exactly, as S + E (Fast2Sum: |hi| >= |g| unless hi is 0), so
    // that the only rounding of size is the last.
    const T S = hi + g;
    const T E = (hi - S) + g;
    return S + (E + (lo - (hg - s * (hg + R))));
}

template <class T>
inline T log(T x)
{
    // Not a positive normal number: zero, subnormal, negative, inf, NaN.
    const auto b = as_bits(x) - 0x0010000000000000u;
    constexpr std::uint64_t range = 0x7fe0000000000000u;
    if (!any_at_least(b, range, x))
        return log_table(x);
    const auto special = b >= range;
    const T y = log_table(select(special, splat(1.0, x), x));
    return select(special, log_any(x), y);
}

}  // namespace elementary
}  // namespace tevrind

#endif  // TEVRIND_SRC_ELEMENTARY_HPP
