// The oxygen quantities, written once: from a partial pressure to what people
// report (µmol/L, mg/L, % air saturation) and back, with the water vapour, the
// solubility, the hydrostatic term and the salinity correction.
//
// Conventions: those of the SCOR WG 142 recommendation and its reference
// routines v1.1 (Bittig et al. 2018, doi:10.13155/45915):
//   - temperature t in °C (ITS-90), put into the solubility and vapour fits
//     unscaled; salinity practical (PSS-78); sea pressure P in dbar, 0 at
//     the surface; all other pressures in hPa;
//   - water vapour after Weiss & Price (1980), eq. 10, converted from atm;
//   - solubility after Garcia & Gordon (1992), Benson & Krause fit, mL/L set,
//     eq. 8 with A3 on Ts^3 only (1993 erratum) and B2 = -1.03410e-2,
//     converted to µmol/L with the real-gas factor 44.6596;
//   - c <-> pO2 always against 1013.25 hPa, never the barometric pressure;
//     the hydrostatic factor exp(Vm*P/(R*T)) with Vm = 0.317, R = 8.314
//     (Enns et al. 1965);
//   - % air saturation is pO2-based, with the actual air pressure, and does
//     not depend on P.
//
// Written as templates on the number type, like quenching.hpp and under its
// discipline (no contraction, no fast-math, operations in the order
// written): double for the C library, a SIMD vector of doubles for the array
// kernels.  exp and log are this project's own (elementary.hpp), not
// the platform's maths library's, so that a reading gives the same bits in
// the library and on every SIMD path, on every platform; they are accurate to
// about an ulp.  From -13.75 to 49.75 °C the functions of temperature alone (the
// water-vapour exponent, A and B of the solubility) come from polynomials
// fitted to them (oxygen_tables.hpp), which saves two divisions and two
// logarithms a reading.  The formulas are within a few 1e-15 relative of a
// 50-digit evaluation over the fits' ranges.  Nothing is clamped: outside
// the fits' ranges the formulas are evaluated all the same.
#ifndef TEVRIND_SRC_OXYGEN_HPP
#define TEVRIND_SRC_OXYGEN_HPP

#include "elementary.hpp"
#include "oxygen_tables.hpp"
#include "quenching.hpp"  // the floating-point guards

#include <cmath>

namespace tevrind {
namespace oxygen {

constexpr double p0_hPa = 1013.25;              // 1 atm, reference of the solubility
constexpr double x_O2 = 0.20946;                // mole fraction of O2 in dry air
constexpr double umol_per_mL = 44.6596;         // = 1000/22.3916 L/mol, real gas at STP
constexpr double g_per_umol_x1000 = 0.0319988;  // M(O2) = 31.9988 g/mol: mg/L per µmol/L
constexpr double kelvin_offset = 273.15;
constexpr double Vm = 0.317;  // 0.0317 L/mol * 1e4 Pa/dbar, J/(mol dbar)
constexpr double R = 8.314;   // J/(mol K), as in the SCOR routines
constexpr double pi = 3.141592653589793;

// Garcia & Gordon (1992) scaled temperature, ln((298.15 - t)/(273.15 + t)).
// Ts enters the solubility only through polynomials with coefficients of a
// few units, so what matters is its absolute error, a few 1e-16 here also
// where Ts crosses zero (t = 12.5 °C).
template <class T>
inline T Ts(T temp)
{
    return elementary::log((298.15 - temp) / (temp + kelvin_offset));
}

// A and B of ln C* (mL/L) = A + S*B + C0*S^2, as polynomials in Ts.
template <class T>
inline T solubility_A(T ts)
{
    return 2.00907 +
           ts * (3.22014 + ts * (4.05010 + ts * (4.94457 + ts * (-2.56847e-1 + ts * 3.88767))));
}
template <class T>
inline T solubility_B(T ts)
{
    return -6.24523e-3 + ts * (-7.37614e-3 + ts * (-1.03410e-2 + ts * -8.17083e-3));
}
constexpr double solubility_C0 = -4.88682e-7;

// The salinity part of ln C*, S*B + C0*S^2, with S and S^2 as arguments so
// that the salinity correction can give differences of them.
template <class T>
inline T ln_O2sol_salinity(T B, T s, T s2)
{
    return s * B + solubility_C0 * s2;
}

// --- Functions of temperature alone, by tables ------------------------------
//
// For t in (-13.75, 49.75) °C the exponent of the water-vapour pressure (but for
// its salinity term) and A and B of the solubility are polynomials of degree
// 6 or 7 in x = t - 4j on each 4 °C around 4j, fitted to the formulas at 60
// digits (oxygen_tables.hpp, within 3e-17): they take the place of two
// divisions and two logarithms.  Other temperatures, NaN and infinities take
// the formulas as published, lane by lane, so a reading's form depends on
// its own temperature alone.

// Where t is in the tables' range: the bits of |t - 18| below those of
// 31.75 (a little inside the 16 intervals, so that rounding cannot take w
// below to 32).
constexpr std::uint64_t bits_32 = 0x403fc00000000000u;

template <class T, class U>
struct Interval {
    bool some_outside;  // in some lane
    U d;                // the bits of |t - 18|
    U i;                // j + 3 in the low four bits
    T x, x2, x4;
};

template <class T>
inline auto interval(T temp)
{
    using elementary::any_at_least;
    using elementary::as_bits;
    using elementary::as_double;
    using elementary::select;
    using elementary::splat;
    const auto d = as_bits(temp - 18.0) & 0x7fffffffffffffffu;
    const bool some_outside = any_at_least(d, bits_32, temp);
    const T t = some_outside ? select(d >= bits_32, splat(18.0, temp), temp) : temp;
    // w = (t + 14)/4 + 16 is in [16, 32): its top four mantissa bits are the
    // interval's number, j + 3, and cutting off the rest is its floor, in
    // every rounding mode.  x = t - 4j.
    const T w = (t + 14.0) * 0.25 + 16.0;
    const auto wb = as_bits(w);
    const T j4 = (as_double(wb & 0xffff000000000000u, t) - 19.0) * 4.0;
    const T x = t - j4;
    const T x2 = x * x;
    return Interval<T, decltype(d)>{some_outside, d, wb >> 48, x, x2, x2 * x2};
}

// The polynomial of degree 7 (or 6, with c[7] null) of the interval.
template <class T, class U>
inline T polynomial(const double* const (&c)[8], const Interval<T, U>& v)
{
    using elementary::lookup;
    const T& x = v.x;
    const T low = (lookup(c[0], v.i, x) + x * lookup(c[1], v.i, x)) +
                  v.x2 * (lookup(c[2], v.i, x) + x * lookup(c[3], v.i, x));
    const T c45 = lookup(c[4], v.i, x) + x * lookup(c[5], v.i, x);
    const T c67 = c[7] ? lookup(c[6], v.i, x) + x * lookup(c[7], v.i, x) : lookup(c[6], v.i, x);
    return low + v.x4 * (c45 + v.x2 * c67);
}

template <class T>
struct SolubilityAB {
    T A, B;
};

template <class T>
TEVRIND_OUT_OF_LINE SolubilityAB<T> solubility_AB_formula(T temp)
{
    const T ts = Ts(temp);
    return {solubility_A(ts), solubility_B(ts)};
}

// A and B of the solubility at temperature t (in the interval v).
template <class T, class U>
inline SolubilityAB<T> solubility_AB(T temp, const Interval<T, U>& v)
{
    using elementary::select;
    static constexpr const double* a[8] = {table::sol_a_0, table::sol_a_1, table::sol_a_2,
                                           table::sol_a_3, table::sol_a_4, table::sol_a_5,
                                           table::sol_a_6, table::sol_a_7};
    static constexpr const double* b[8] = {table::sol_b_0, table::sol_b_1, table::sol_b_2,
                                           table::sol_b_3, table::sol_b_4, table::sol_b_5,
                                           table::sol_b_6, nullptr};
    SolubilityAB<T> r = {polynomial(a, v), polynomial(b, v)};
    if (v.some_outside) {
        const auto outside = v.d >= bits_32;
        const SolubilityAB<T> f = solubility_AB_formula(temp);
        r = {select(outside, f.A, r.A), select(outside, f.B, r.B)};
    }
    return r;
}

// ln of the G&G solubility in mL/L.
template <class T, class U>
inline T ln_O2sol_mLL(T temp, T sal, const Interval<T, U>& v)
{
    const SolubilityAB<T> ab = solubility_AB(temp, v);
    return ab.A + ln_O2sol_salinity(ab.B, sal, sal * sal);
}

// Saturated water-vapour pressure over sea water, hPa (Weiss & Price 1980):
// the formula as published.
template <class T>
TEVRIND_OUT_OF_LINE T pH2O_formula(T temp, T sal)
{
    const T tk = temp + kelvin_offset;
    const T e = ((24.4543 - 67.4509 * (100.0 / tk)) - 4.8489 * elementary::log(tk / 100.0)) -
                0.000544 * sal;
    return p0_hPa * elementary::exp(e);
}

// The same, by the tables in their range (t in the interval v).
template <class T, class U>
inline T pH2O(T temp, T sal, const Interval<T, U>& v)
{
    using elementary::select;
    static constexpr const double* c[8] = {table::ph2o_0, table::ph2o_1, table::ph2o_2,
                                           table::ph2o_3, table::ph2o_4, table::ph2o_5,
                                           table::ph2o_6, table::ph2o_7};
    const T y = p0_hPa * elementary::exp(polynomial(c, v) - 0.000544 * sal);
    return v.some_outside ? select(v.d >= bits_32, pH2O_formula(temp, sal), y) : y;
}
template <class T>
inline T pH2O(T temp, T sal)
{
    return pH2O(temp, sal, interval(temp));
}

// Solubility from water-saturated air at 1013.25 hPa total pressure, µmol/L.
template <class T>
inline T O2sol(T temp, T sal)
{
    return umol_per_mL * elementary::exp(ln_O2sol_mLL(temp, sal, interval(temp)));
}

// The exponent of the hydrostatic factor Phi = exp(Vm*P/(R*T)).
template <class T>
inline T hydrostatic_exponent(T temp, T pres)
{
    return (Vm * pres) / (R * (temp + kelvin_offset));
}

// µmol/L per hPa of pO2 at (t, S, P): C* / (xO2*(1013.25 - pH2O)) / Phi, with
// the solubility and the hydrostatic factor in one exp.  The conversion and
// its inverse both go through it, so that they round-trip within an ulp or
// two.
template <class T>
inline T umolL_per_hPa(T temp, T sal, T pres)
{
    const auto v = interval(temp);
    const T e = ln_O2sol_mLL(temp, sal, v) - hydrostatic_exponent(temp, pres);
    return (umol_per_mL * elementary::exp(e)) / (x_O2 * (p0_hPa - pH2O(temp, sal, v)));
}

// Concentration, µmol/L, from partial pressure, hPa, at sea pressure pres.
template <class T>
inline T O2_umolL(T pO2, T temp, T sal, T pres)
{
    return pO2 * umolL_per_hPa(temp, sal, pres);
}

// Partial pressure, hPa, from concentration, µmol/L, at sea pressure pres.
template <class T>
inline T pO2_from_umolL(T umolL, T temp, T sal, T pres)
{
    return umolL / umolL_per_hPa(temp, sal, pres);
}

// The O2 partial pressure of water-saturated air at total pressure p_atm.
template <class T>
inline T pO2_air(T temp, T sal, T p_atm)
{
    return x_O2 * (p_atm - pH2O(temp, sal));
}

// % air saturation (pO2-based, independent of depth) from partial pressure.
template <class T>
inline T O2_sat(T pO2, T temp, T sal, T p_atm)
{
    return (100.0 * pO2) / pO2_air(temp, sal, p_atm);
}

// Partial pressure from % air saturation (pO2-based).
template <class T>
inline T pO2_from_sat(T sat, T temp, T sal, T p_atm)
{
    return (sat * pO2_air(temp, sal, p_atm)) / 100.0;
}

// Lifetime from a phase-modulation reading: tan(phase)/(2*pi*f_mod), phase in
// degrees, in the reciprocal of the unit of f_mod.
//
// Converting degrees to radians rounds, and near 90 degrees tan magnifies
// that rounding (by 90 times at 89 degrees).  From 45 to 135 degrees the
// tangent is therefore taken as 1/tan(90 - phase), where 90 - phase is exact
// and tan is well-conditioned: full accuracy up to 90 degrees, which gives
// an infinity.
inline double tau_from_phase(double phase_deg, double f_mod)
{
    const double rad = pi / 180.0;
    // Quiet comparisons: a NaN reading (a logger's fill) gives NaN without
    // raising the invalid flag, as NumPy's own ufuncs do.
    const double t = std::isgreater(phase_deg, 45.0) && std::islessequal(phase_deg, 135.0)
                         ? 1.0 / std::tan((90.0 - phase_deg) * rad)
                         : std::tan(phase_deg * rad);
    return t / ((2.0 * pi) * f_mod);
}

// --- Beyond the C library: used by the Python layer -----------------------

// mL(STP)/L from µmol/L.
inline double mLL_from_umolL(double umolL)
{
    return umolL / umol_per_mL;
}

// mg/L from µmol/L.
inline double mgL_from_umolL(double umolL)
{
    return umolL * g_per_umol_x1000;
}

// µmol/L from mL(STP)/L and from mg/L: the two above inverted.
inline double umolL_from_mLL(double mLL)
{
    return mLL * umol_per_mL;
}
inline double umolL_from_mgL(double mgL)
{
    return mgL / g_per_umol_x1000;
}
// The O2 fraction, in %, of a dry gas in equilibrium with water at partial
// pressure pO2 under total pressure p_atm: 100*pO2/(p_atm - pH2O), which is
// xO2 times the % air saturation.
inline double O2_percent(double pO2, double temp, double sal, double p_atm)
{
    return (100.0 * pO2) / (p_atm - pH2O(temp, sal));
}
// Partial pressure, hPa, of a gas mixture of percent % O2 (dry) saturated
// with water vapour under total pressure p_atm: O2_percent inverted.
inline double pO2_from_percent(double percent, double temp, double sal, double p_atm)
{
    return (percent * (p_atm - pH2O(temp, sal))) / 100.0;
}
// The O2 partial pressure of air at total pressure p_atm and relative
// humidity rh, %, (of water with salinity sal, for the vapour pressure
// over it): xO2*(p_atm - rh/100*pH2O).  At rh = 100 it is pO2_air's bits.
inline double pO2_humid_air(double temp, double sal, double p_atm, double rh)
{
    return x_O2 * (p_atm - (rh / 100.0) * pH2O(temp, sal));
}
// µmol/kg from µmol/L and a density in kg/m³ (potential density at 0 dbar).
inline double umolkg_from_umolL(double umolL, double density)
{
    return (umolL * 1000.0) / density;
}

// % air saturation (pO2-based) from a concentration at sea pressure pres: the
// same quantity as O2_sat of the concentration's partial pressure.
template <class T>
inline T O2_sat_from_umolL(T umolL, T temp, T sal, T pres, T p_atm)
{
    return O2_sat(pO2_from_umolL(umolL, temp, sal, pres), temp, sal, p_atm);
}

// The concentration as a percentage of the 1-atm solubility, 100*c/C*(t, S):
// the conventional (AOU-style) saturation.  Equal to the pO2-based one at the
// surface under 1013.25 hPa, and lower at depth.
template <class T>
inline T percent_of_O2sol(T umolL, T temp, T sal)
{
    return (100.0 * umolL) / O2sol(temp, sal);
}

// A concentration from a sensor that computed it with an internal salinity
// sal_ref, corrected to the water's salinity sal.  Equal to O2_umolL of
// pO2_from_umolL(c_ref, t, sal_ref, P) at any P; the hydrostatic factor and
// the temperature part of the solubility cancel, which leaves
//   c_ref * exp((S - S_ref)*B(Ts) + C0*(S^2 - S_ref^2))
//         * (1013.25 - pH2O(t, S_ref)) / (1013.25 - pH2O(t, S)).
template <class T>
inline T umolL_salinity_corrected(T umolL_ref, T temp, T sal, T sal_ref)
{
    const auto v = interval(temp);
    const T e = ln_O2sol_salinity(solubility_AB(temp, v).B, sal - sal_ref,
                                  (sal - sal_ref) * (sal + sal_ref));
    return (umolL_ref * elementary::exp(e)) *
           ((p0_hPa - pH2O(temp, sal_ref, v)) / (p0_hPa - pH2O(temp, sal, v)));
}

// --- EOS-80 (UNESCO 1983; Fofonoff & Millard), for µmol/kg ----------------

// IPTS-68 from ITS-90 temperature.
inline double t68(double temp)
{
    return 1.00024 * temp;
}

// One-atmosphere density of sea water, kg/m³ (Millero & Poisson 1981), at
// ITS-90 temperature temp.
inline double rho_p0(double temp, double sal)
{
    const double t = t68(temp);
    const double rw =
        999.842594 +
        t * (6.793952e-2 +
             t * (-9.095290e-3 + t * (1.001685e-4 + t * (-1.120083e-6 + t * 6.536332e-9))));
    const double b =
        8.24493e-1 + t * (-4.0899e-3 + t * (7.6438e-5 + t * (-8.2467e-7 + t * 5.3875e-9)));
    const double c = -5.72466e-3 + t * (1.0227e-4 + t * -1.6546e-6);
    return ((rw + sal * b) + (sal * std::sqrt(sal)) * c) + 4.8314e-4 * (sal * sal);
}

// Adiabatic lapse rate, K/dbar (Bryden 1973), IPTS-68 temperature t68.
inline double adiabatic_lapse_rate(double sal, double t, double pres)
{
    const double ds = sal - 35.0;
    return ((3.5803e-5 + t * (8.5258e-6 + t * (-6.836e-8 + t * 6.6228e-10))) +
            (1.8932e-6 + t * -4.2393e-8) * ds) +
           (((1.8741e-8 + t * (-6.7795e-10 + t * (8.733e-12 + t * -5.4481e-14))) +
             (-1.1351e-10 + t * 2.7759e-12) * ds) +
            (-4.6206e-13 + t * (1.8676e-14 + t * -2.1687e-16)) * pres) *
               pres;
}

// Potential temperature at 0 dbar of water at temp (ITS-90) and sea pressure
// pres: the lapse rate integrated by the fourth-order Runge-Kutta scheme of
// UNESCO 1983, in IPTS-68 and returned in ITS-90.
inline double potential_temp(double temp, double sal, double pres)
{
    const double r2 = 1.4142135623730951;  // sqrt(2)
    const double dp = 0.0 - pres;
    double th = t68(temp);
    double dth = dp * adiabatic_lapse_rate(sal, th, pres);
    th = th + 0.5 * dth;
    double q = dth;
    dth = dp * adiabatic_lapse_rate(sal, th, pres + 0.5 * dp);
    th = th + (1.0 - 1.0 / r2) * (dth - q);
    q = (2.0 - r2) * dth + (-2.0 + 3.0 / r2) * q;
    dth = dp * adiabatic_lapse_rate(sal, th, pres + 0.5 * dp);
    th = th + (1.0 + 1.0 / r2) * (dth - q);
    q = (2.0 + r2) * dth + (-2.0 - 3.0 / r2) * q;
    dth = dp * adiabatic_lapse_rate(sal, th, pres + dp);
    th = th + (dth - 2.0 * q) / 6.0;
    return th / 1.00024;
}

// Potential density at 0 dbar, kg/m³: the density for µmol/kg that the Argo
// processing following SCOR WG 142 asks for.
inline double potential_density(double temp, double sal, double pres)
{
    return rho_p0(potential_temp(temp, sal, pres), sal);
}

}  // namespace oxygen
}  // namespace tevrind

#endif  // TEVRIND_SRC_OXYGEN_HPP
