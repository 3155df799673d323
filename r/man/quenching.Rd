\name{quenching}
\alias{calc_tau0_20}
\alias{calc_pO2}
\alias{calc_ksv_20}
\alias{calc_ksv_20_measuring}
\alias{calc_tau}
\title{Partial Pressure from Lifetime, and the One-Point Calibrations}
\description{
  The two-site Stern-Volmer model of an optode,
  \deqn{\frac{\tau}{\tau_{0,T}} = \frac{f_T}{1 + K_T\,pO_2} + \frac{1 - f_T}{1 + m_T K_T\,pO_2},}{tau/tau0_T = frac_T/(1 + ksv_T*pO2) + (1 - frac_T)/(1 + m_T*ksv_T*pO2),}
  with temperature laws for each constant.  \code{calc_pO2} solves it for
  the partial pressure, \code{calc_tau} is the forward model it inverts,
  \code{calc_tau0_20} refers a lifetime measured with no oxygen to 20
  degrees, and \code{calc_ksv_20_measuring} and \code{calc_ksv_20} calibrate
  the quenching constant from one lifetime at a known partial pressure.
}
\usage{
calc_tau0_20(tau0, temp, tc_tau0)
calc_pO2(tau, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac)
calc_ksv_20(tau0_20, tau, pO2, temp, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac)
calc_ksv_20_measuring(tau0_20, tau, pO2, temp, frac_20, m_20, tc_ksv, tc_tau0, tc_m,
                      tc_frac)
calc_tau(pO2, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac)
}
\arguments{
  \item{tau0}{lifetime measured with no oxygen, any time unit.}
  \item{tau}{measured lifetime, in the time unit of \code{tau0_20}.}
  \item{temp}{temperature of the measurement, degrees Celsius.}
  \item{pO2}{oxygen partial pressure, any pressure unit (\code{ksv_20} is in its reciprocal).}
  \item{tau0_20}{unquenched lifetime at 20 degrees (from \code{calc_tau0_20}).}
  \item{ksv_20}{first site's quenching constant at 20 degrees, per pressure unit (from \code{calc_ksv_20}).}
  \item{frac_20}{\argfrac}
  \item{m_20}{\argm}
  \item{tc_ksv}{\argtcksv}
  \item{tc_tau0}{\argtctau}
  \item{tc_m}{\argtcm}
  \item{tc_frac}{\argtcfrac}
}
\details{
  \vectorised

  Units are the caller's as long as they agree: lifetimes in one time unit,
  pressures in one pressure unit with \code{ksv_20} in its reciprocal.
  Degenerate inputs give what IEEE arithmetic gives, without a warning: a
  lifetime above \code{tau0} at \code{temp} gives a negative pressure, a zero
  divisor an infinity or \code{NaN}, a negative discriminant \code{NaN}.

  The weight law of \code{calc_ksv_20} is relative while that of
  \code{calc_pO2} is absolute: with \code{tc_frac} not zero, away from 20
  degrees, the calibration point does not read back exactly.
  \code{calc_ksv_20_measuring} brings the weight to \code{temp} by
  \code{calc_pO2}'s absolute law, so that \code{calc_pO2} reads the point
  back within rounding; where \code{tc_frac} is zero or \code{temp} is 20 it
  gives \code{calc_ksv_20}'s bits.  It is the one-point calibration that the
  \code{tevrind} command and the Python package make by default;
  \code{calc_ksv_20} reproduces the C library's.

  The SIMD path that runs is the widest this CPU has (\code{\link{simd_target}}).
}
\value{
  A double vector (or array) of the common length: \code{tau0_20} in the
  unit of \code{tau0}; \code{pO2} in the unit of \code{1/ksv_20};
  \code{ksv_20} in the reciprocal of the unit of \code{pO2}; \code{tau} in
  the unit of \code{tau0_20}.
}
\seealso{
  \code{\link{tevrind_sensor}} for the constants by name,
  \code{\link{calc_O2_umolL}} for what a partial pressure is as a
  concentration or saturation.
}
\examples{
# Calibrate: the lifetime with no oxygen at 24.6 degC, then 21.0 us at
# 212.3 hPa and 22.0 degC.
constants <- list(frac_20 = 0.83, m_20 = 0.09, tc_ksv = 0.0085, tc_tau0 = -0.0021,
                  tc_m = 0.0004, tc_frac = 0)
tau0_20 <- calc_tau0_20(58.2, 24.6, constants$tc_tau0)
ksv_20 <- with(constants, calc_ksv_20(tau0_20, 21.0, 212.3, 22.0,
                                      frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac))

# Convert lifetimes [us] at their temperatures [degC] to pO2 [hPa].
tau <- c(21.0, 36.5, 50.2)
temp <- c(22.0, 22.0, 8.0)
p <- with(constants, calc_pO2(tau, temp, tau0_20, ksv_20,
                              frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac))
p

# The forward model gives the lifetimes back.
back <- with(constants, calc_tau(p, temp, tau0_20, ksv_20,
                                 frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac))
stopifnot(all.equal(tau0_20, 58.76769594281),
          all.equal(ksv_20, 0.01263784677340),
          all.equal(p, c(212.3, 61.06701349190, 21.58449725480)),
          all.equal(back, tau))
}
\keyword{math}
