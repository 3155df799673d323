// tevrind_oxygen: the seven exported functions.  Their arithmetic is in
// oxygen.hpp, which the Python module compiles from too.

#define TEVRIND_OXYGEN_BUILDING 1
#include <tevrind_oxygen.h>

#include "oxygen.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace ox = tevrind::oxygen;

extern "C" {

// Each of these wrappers passes its arguments, in the same order, to the template of the same name
// in oxygen.hpp with T taken as double, and returns its result unchanged.
double calc_pH2O(double temp, double sal)
{
    return ox::pH2O(temp, sal);
}

double calc_O2sol(double temp, double sal)
{
    return ox::O2sol(temp, sal);
}

double calc_O2_umolL(double pO2, double temp, double sal, double pres)
{
    return ox::O2_umolL(pO2, temp, sal, pres);
}

double calc_pO2_from_umolL(double umolL, double temp, double sal, double pres)
{
    return ox::pO2_from_umolL(umolL, temp, sal, pres);
}

// The saturation conversions take the atmospheric pressure p_atm, where the umol/L conversions
// above take pres; each is passed on as given.
double calc_O2_sat(double pO2, double temp, double sal, double p_atm)
{
    return ox::O2_sat(pO2, temp, sal, p_atm);
}

double calc_pO2_from_sat(double sat, double temp, double sal, double p_atm)
{
    return ox::pO2_from_sat(sat, temp, sal, p_atm);
}

double calc_tau_from_phase(double phase_deg, double f_mod)
{
    return ox::tau_from_phase(phase_deg, f_mod);
}

#ifdef _WIN32
// Returns TRUE for every reason code, so loading never fails and no state is set up for processes
// or threads.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif

}  // extern "C"
