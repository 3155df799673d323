// The quenching formulas, written once.
//
// Every function here is a template on the number type T: double for the
// exported C functions, and a SIMD vector of doubles for the array kernels,
// so that a reading gives the same bits whether it goes through the library
// or through an array.  T needs +, -, *, / between two T and between a double
// and a T (the double taken in every lane), and a sqrt(T) found by argument-
// dependent lookup (std::sqrt for double).
//
// Every result must be the same bits on every compiler, flag set and
// platform, so each expression below is written in exactly the order and
// grouping the results are defined by: C++ evaluates a*b*c as (a*b)*c and
// never reorders floating-point operations unless told to.  What could still
// change the bits is the build, not the source: contraction of a*b+c into a
// fused multiply-add, fast-math rewriting, extended-precision intermediates,
// or (under a directed rounding mode) rewriting x - y*z as x + (-y)*z.  The
// build turns these off on every target that includes this file
// (tevrind_strict_fp in cmake/TevrindTargetOptions.cmake); the guards below
// refuse to compile where that did not happen.
#ifndef TEVRIND_SRC_QUENCHING_HPP
#define TEVRIND_SRC_QUENCHING_HPP

#include <cfloat>
#include <cmath>

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error                                                                                             \
    "tevrind needs plain double evaluation (FLT_EVAL_METHOD == 0): x87 extended intermediates change results; build for SSE2 (-msse2 -mfpmath=sse) or a 64-bit target"
#endif
#if defined(__FAST_MATH__)
#error                                                                                             \
    "tevrind must not be compiled with -ffast-math: it reorders the arithmetic; the build adds -fno-fast-math, so a flag after it has switched it back on"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error                                                                                             \
    "tevrind must not be compiled with -ffinite-math-only: infinities and NaNs are part of its results"
#endif
#if defined(_MSC_VER) && (defined(_M_FP_FAST) || defined(_M_FP_CONTRACT))
#error "tevrind needs /fp:precise without /fp:contract: /fp:fast and contraction change results"
#endif
#if defined(__clang__)
// Belt and braces for Clang, which honours this within the file whatever the
// command line says; GCC has no pragma for it and relies on -ffp-contract=off.
#pragma STDC FP_CONTRACT OFF
#endif

namespace tevrind {
namespace formula {

constexpr double reference_temp = 20.0;

// Factor of a relative temperature law: 1 + dT*tc.
template <class T>
inline T relative_factor(T dT, T tc)
{
    return 1.0 + dT * tc;
}

// Relative law: the value at 20 degrees scaled by (1 + dT*tc).
template <class T>
inline T relative_law(T value_20, T dT, T tc)
{
    return relative_factor(dT, tc) * value_20;
}

// Absolute law: dT*tc added to the value at 20 degrees.
template <class T>
inline T absolute_law(T value_20, T dT, T tc)
{
    return dT * tc + value_20;
}

// The constants at the measuring temperature, by the laws of the measuring
// operation (pO2() and its inverse tau()): relative laws for tau0 and ksv,
// absolute laws for m and the first site's weight.
template <class T>
struct Measuring {
    T tau0_T, ksv_T, m_T, frac_T;

    Measuring(T temp, T tau0_20, T ksv_20, T frac_20, T m_20, T tc_ksv, T tc_tau0, T tc_m,
              T tc_frac)
    {
        const T dT = temp - reference_temp;
        tau0_T = relative_law(tau0_20, dT, tc_tau0);
        ksv_T = relative_law(ksv_20, dT, tc_ksv);
        m_T = absolute_law(m_20, dT, tc_m);
        frac_T = absolute_law(frac_20, dT, tc_frac);  // absolute law here
    }
};

// An unquenched lifetime measured at temp, referred to 20 degrees.
template <class T>
inline T tau0_20(T tau0, T temp, T tc_tau0)
{
    const T dT = temp - reference_temp;
    return tau0 / relative_factor(dT, tc_tau0);
}

// The partial pressure for a lifetime tau measured at temp: the root with the
// positive square root of the two-site model multiplied out as a quadratic.
template <class T>
inline T pO2(T tau, T temp, T tau0_20, T ksv_20, T frac_20, T m_20, T tc_ksv, T tc_tau0, T tc_m,
             T tc_frac)
{
    using std::sqrt;
    const Measuring<T> c(temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac);
    const T A = c.tau0_T, K = c.ksv_T, m = c.m_T, f = c.frac_T;
    const T B = tau;

    // The model multiplied out is a*p^2 + b*p + c = 0 with a = m*K^2*B,
    // c = B - A and b = V below; the root taken is (-b + sqrt(b^2 - 4ac)) / 2a.
    const T fKA = f * K * A;
    const T fmKA = f * m * K * A;
    const T KA = K * A;
    const T KB = K * B;
    const T mKB = m * K * B;
    const T V = ((KB + (fKA - fmKA)) - KA) + mKB;
    const T D = V * V - (B - A) * (4.0 * m * K * K * B);
    const T R = sqrt(D);
    const T N = (KA + ((fmKA + (R - fKA)) - KB)) - mKB;  // R - V
    return N / ((m + m) * K * K * B);
}

// ksv_T from one calibration point: lifetime B at partial pressure P, with
// the constants at the point's temperature A = tau0_T, F = frac_T, G = m_T.
template <class T>
inline T ksv_T_at_point(T A, T F, T G, T B, T P)
{
    using std::sqrt;

    // With x = ksv_T*pO2 the model is G*B*x^2 + u*x + (B - A) = 0; its
    // discriminant u^2 - 4*G*B*(B - A) is summed term by term in expanded form.
    const T p1 = A * F;
    const T p2 = G * B;
    const T p3 = B * B;
    const T p4 = A * A;
    const T p5 = B + B;
    const T p6 = p1 * p5;
    const T p7 = (F + F) * p4;
    const T p8 = G + G;
    const T p9 = F * F * p4;
    const T p10 = G * G;

    T s = (A + A) * p2 + G * p7;
    s = s - A * p5;
    s = s - p3 * p8;
    s = p3 * p10 + s;
    s = s + p3;
    s = s + p4;
    s = s - p6 * p10;
    s = s + p6;
    s = s - p7;
    s = s - p8 * p9;
    const T S = (p9 * p10 + s) + p9;

    const T N = (((A + (G * p1 - B)) - p1) - p2) + sqrt(S);  // -u + sqrt(S)
    return N / ((G + G) * P * B);
}

// The first site's quenching constant at 20 degrees from one calibration
// point: lifetime tau at partial pressure pO2 and temperature temp, with the
// first site's weight brought to temp by the relative law (the library's
// calibration, which pO2() does not invert where tc_frac and temp - 20 are
// both nonzero and frac_20 is not 1).
template <class T>
inline T ksv_20(T tau0_20, T tau, T pO2, T temp, T frac_20, T m_20, T tc_ksv, T tc_tau0, T tc_m,
                T tc_frac)
{
    const T dT = temp - reference_temp;
    const T A = relative_law(tau0_20, dT, tc_tau0);  // tau0_T
    const T F = relative_law(frac_20, dT, tc_frac);  // frac_T: relative law here
    const T G = absolute_law(m_20, dT, tc_m);        // m_T
    const T ksv_T = ksv_T_at_point(A, F, G, tau, pO2);
    return ksv_T / relative_factor(dT, tc_ksv);
}

// The same constant by the measuring operation's laws (frac_T by the absolute
// law, as in pO2()): the ksv_20 with which pO2() reads the calibration point
// back, within rounding.  Where tc_frac is 0 or temp is 20 it is ksv_20()'s
// result, bit for bit.
template <class T>
inline T ksv_20_measuring(T tau0_20, T tau, T pO2, T temp, T frac_20, T m_20, T tc_ksv, T tc_tau0,
                          T tc_m, T tc_frac)
{
    const T dT = temp - reference_temp;
    const T A = relative_law(tau0_20, dT, tc_tau0);  // tau0_T
    const T F = absolute_law(frac_20, dT, tc_frac);  // frac_T: absolute law, as in pO2()
    const T G = absolute_law(m_20, dT, tc_m);        // m_T
    const T ksv_T = ksv_T_at_point(A, F, G, tau, pO2);
    return ksv_T / relative_factor(dT, tc_ksv);
}

// The forward model: the lifetime that the two-site model gives at partial
// pressure pO2 and temperature temp, with the constants brought to temp by
// the same laws as in pO2() (the first site's weight by the absolute law).
// pO2() inverts it.
template <class T>
inline T tau(T pO2, T temp, T tau0_20, T ksv_20, T frac_20, T m_20, T tc_ksv, T tc_tau0, T tc_m,
             T tc_frac)
{
    const Measuring<T> c(temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac);
    const T x = c.ksv_T * pO2;
    return c.tau0_T * (c.frac_T / (1.0 + x) + (1.0 - c.frac_T) / (1.0 + c.m_T * x));
}

}  // namespace formula
}  // namespace tevrind

#endif  // TEVRIND_SRC_QUENCHING_HPP
