/* Built with nothing but what pkg-config says about the installed library. */
#include <stdio.h>
#include <tevrind.h>
#include <tevrind_oxygen.h>

int main(void)
{
    double pO2 = calc_pO2(30.0, 20.0, 60.0, 0.02, 1.0, 0.2, 0.0, 0.0, 0.0, 0.0);
    double sat = calc_O2_sat(210.0, 15.0, 35.0, 1013.25);
    printf("pO2 %.17g, O2sat %.17g\n", pO2, sat);
    return pO2 > 49.999 && pO2 < 50.001 && sat > 100.6063 && sat < 100.6064 ? 0 : 1;
}
