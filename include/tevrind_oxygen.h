/*
 * tevrind_oxygen: oxygen quantities from partial pressure and back.
 *
 * An optode senses the oxygen partial pressure pO2.  These seven functions
 * turn it into what is reported, a concentration in µmol/L or a % air
 * saturation, and back, and give the water-vapour pressure and the oxygen
 * solubility they rest on; a seventh turns a phase-modulation reading into a
 * lifetime for calc_pO2 of the core library.  They follow the SCOR WG 142
 * recommendation for oxygen on autonomous platforms (Bittig et al. 2018,
 * doi:10.13155/45915) and its reference routines v1.1:
 *
 *   water vapour   Weiss & Price (1980), Mar. Chem. 8:347, eq. 10
 *   solubility     Garcia & Gordon (1992), L&O 37:1307, eq. 8 with the 1993
 *                  erratum, Benson & Krause fit, mL/L set, times 44.6596
 *                  µmol/mL (real-gas molar volume 22.3916 L/mol)
 *   hydrostatics   Enns et al. (1965): Phi = exp(0.317*P/(8.314*T))
 *   mole fraction  xO2 = 0.20946 in dry air
 *
 * Units and arguments, the same in every function:
 *   temp    temperature, °C (ITS-90), used unscaled as in the SCOR routines
 *   sal     practical salinity (PSS-78)
 *   pres    sea pressure, dbar: 0 at the surface, not absolute, not bar
 *   p_atm   total air pressure above the water, hPa
 *   pO2     oxygen partial pressure, hPa
 *   umolL   oxygen concentration, µmol/L
 *   sat     % air saturation, pO2-based: 100*pO2/(xO2*(p_atm - pH2O));
 *           it does not depend on pres.  (At depth it is not c/C*: a water
 *           parcel at 2000 dbar with the surface's pO2 has 100.6 % here and
 *           77.2 % of the 1-atm solubility.)
 *
 * Concentration and pO2 are converted against the solubility reference of
 * 1013.25 hPa, never the barometric pressure; only the saturation uses p_atm.
 *
 * Ranges of the fits: temp -2 to 40 °C, sal 0 to 42 (water vapour: 0 to 40
 * °C, sal 0 to 40), pres 0 to 6000 dbar.  Nothing is checked or clamped:
 * outside these ranges the formulas are evaluated all the same; NaN in gives
 * NaN out.
 *
 * Accuracy: within 3e-14 relative of a 50-digit evaluation of the same
 * formulas over those ranges (pO2 0.1 to 2000 hPa).  The functions call exp,
 * log and tan, whose last bit differs between C libraries, so results are
 * not promised to be the same bits on every platform (unlike tevrind.h).
 *
 * Stateless closed formulas: safe from any number of threads at once.
 */
#ifndef TEVRIND_OXYGEN_H
#define TEVRIND_OXYGEN_H

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(TEVRIND_OXYGEN_BUILDING)
#define TEVRIND_OXYGEN_API __declspec(dllexport)
#else
#define TEVRIND_OXYGEN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TEVRIND_OXYGEN_API __attribute__((visibility("default")))
#else
#define TEVRIND_OXYGEN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Saturated water-vapour pressure over water of salinity sal at temp, hPa. */
TEVRIND_OXYGEN_API double calc_pH2O(double temp, double sal);

/**
 * Oxygen solubility, µmol/L: the concentration in equilibrium with
 * water-saturated air at 1013.25 hPa total pressure (C*).  At 10 °C, S = 35:
 * 282.0150 µmol/L (6.314767 mL/L).
 */
TEVRIND_OXYGEN_API double calc_O2sol(double temp, double sal);

/**
 * Concentration, µmol/L, from partial pressure, hPa, at sea pressure pres:
 *   c = pO2 * C*(temp, sal) / (xO2*(1013.25 - pH2O)) / Phi(temp, pres).
 * 210 hPa at 15 °C, S = 35: 255.7653 µmol/L at 0 dbar, 196.2947 at 2000.
 */
TEVRIND_OXYGEN_API double calc_O2_umolL(double pO2, double temp, double sal, double pres);

/** Partial pressure, hPa, from concentration, µmol/L: calc_O2_umolL inverted. */
TEVRIND_OXYGEN_API double calc_pO2_from_umolL(double umolL, double temp, double sal, double pres);

/**
 * % air saturation (pO2-based) from partial pressure, hPa, under total air
 * pressure p_atm, hPa.  210 hPa at 15 °C, S = 35, 1013.25 hPa: 100.6064 %.
 */
TEVRIND_OXYGEN_API double calc_O2_sat(double pO2, double temp, double sal, double p_atm);

/** Partial pressure, hPa, from % air saturation: calc_O2_sat inverted. */
TEVRIND_OXYGEN_API double calc_pO2_from_sat(double sat, double temp, double sal, double p_atm);

/**
 * Lifetime from a phase-modulation reading: tan(phase_deg)/(2*pi*f_mod),
 * phase in degrees, in the reciprocal of the unit of f_mod (f_mod in Hz gives
 * seconds, in MHz microseconds).  Accurate up to 90 degrees, which gives
 * an infinity, as does f_mod = 0.
 */
TEVRIND_OXYGEN_API double calc_tau_from_phase(double phase_deg, double f_mod);

#ifdef __cplusplus
}
#endif

#endif /* TEVRIND_OXYGEN_H */
