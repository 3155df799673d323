// tevrind: the three exported functions.  Their arithmetic is in
// quenching.hpp, which the array kernels compile from too.

#define TEVRIND_BUILDING 1
#include <tevrind.h>

#include "quenching.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

extern "C" {

double calc_tau0_20(double tau0, double temp, double tc_tau0)
{
    return tevrind::formula::tau0_20(tau0, temp, tc_tau0);
}

double calc_pO2(double tau, double temp, double tau0_20, double ksv_20, double frac_20, double m_20,
                double tc_ksv, double tc_tau0, double tc_m, double tc_frac)
{
    return tevrind::formula::pO2(tau, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m,
                                 tc_frac);
}

double calc_ksv_20(double tau0_20, double tau, double pO2, double temp, double frac_20, double m_20,
                   double tc_ksv, double tc_tau0, double tc_m, double tc_frac)
{
    return tevrind::formula::ksv_20(tau0_20, tau, pO2, temp, frac_20, m_20, tc_ksv, tc_tau0, tc_m,
                                    tc_frac);
}

#ifdef _WIN32
// Loading and unloading do nothing of the library's own: there is nothing to
// set up or tear down.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif

}  // extern "C"
