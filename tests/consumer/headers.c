/* The public C headers, as C99. */
#include <tevrind.h>
#include <tevrind_oxygen.h>

/* A prototype before the definition gives the external function a prior declaration, which strict
   C warning sets such as -Wmissing-prototypes ask for. */
double use(double tau, double temp);
double use(double tau, double temp)
{
    /* The sum is not checked; it makes each declared function be called with its full argument
       list. */
    return calc_pO2(tau, temp, 60.0, 0.02, 0.8, 0.2, 0.0, 0.0, 0.0, 0.0) +
           calc_ksv_20(60.0, tau, 100.0, temp, 0.8, 0.2, 0.0, 0.0, 0.0, 0.0) +
           calc_tau0_20(tau, temp, 0.0);
}

double use_oxygen(double pO2, double temp);
double use_oxygen(double pO2, double temp)
{
    return calc_O2_umolL(pO2, temp, 35.0, 0.0) + calc_pO2_from_umolL(250.0, temp, 35.0, 0.0) +
           calc_O2_sat(pO2, temp, 35.0, 1013.25) + calc_pO2_from_sat(100.0, temp, 35.0, 1013.25) +
           calc_O2sol(temp, 35.0) + calc_pH2O(temp, 35.0) + calc_tau_from_phase(45.0, 5000.0);
}
