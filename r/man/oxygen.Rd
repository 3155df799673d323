\name{oxygen}
\alias{calc_pH2O}
\alias{calc_O2sol}
\alias{calc_O2_umolL}
\alias{calc_pO2_from_umolL}
\alias{calc_O2_sat}
\alias{calc_pO2_from_sat}
\alias{calc_tau_from_phase}
\alias{calc_O2_sat_from_umolL}
\alias{calc_O2_percent_O2sol}
\title{Oxygen Quantities: Concentration and Saturation from Partial Pressure}
\description{
  What an optode senses, the oxygen partial pressure, as what is reported: a
  concentration in \eqn{\mu}{u}mol/L or a \% air saturation, and back; with
  the water-vapour pressure and the solubility they rest on, and the
  lifetime of a phase-modulation reading.  The first seven are the
  functions of the tevrind_oxygen C library, under its names, and give its
  results bit for bit on the same platform.
}
\usage{
calc_pH2O(temp, sal)
calc_O2sol(temp, sal)
calc_O2_umolL(pO2, temp, sal, pres)
calc_pO2_from_umolL(umolL, temp, sal, pres)
calc_O2_sat(pO2, temp, sal, p_atm)
calc_pO2_from_sat(sat, temp, sal, p_atm)
calc_tau_from_phase(phase_deg, f_mod)
calc_O2_sat_from_umolL(umolL, temp, sal, pres, p_atm)
calc_O2_percent_O2sol(umolL, temp, sal)
}
\arguments{
  \item{temp}{\argtemp}
  \item{sal}{\argsal}
  \item{pres}{\argpres}
  \item{p_atm}{\argpatm}
  \item{pO2}{oxygen partial pressure, hPa.}
  \item{umolL}{\argumolL}
  \item{sat}{\% air saturation (pO2-based).}
  \item{phase_deg}{phase angle, degrees.}
  \item{f_mod}{modulation frequency; the lifetime comes in its reciprocal unit (Hz gives seconds).}
}
\details{
  \vectorised

  The conventions are those of the SCOR WG 142 recommendation and its
  reference routines: water vapour after Weiss and Price (1980);
  solubility after Garcia and Gordon (1992), Benson and Krause fit, mL/L set,
  times 44.6596 \eqn{\mu}{u}mol/mL; the hydrostatic factor
  \code{exp(0.317*pres/(8.314*(temp + 273.15)))} of Enns et al. (1965);
  \code{xO2 = 0.20946}.  Concentration and partial pressure are converted
  against 1013.25 hPa, never the barometric pressure; only the saturation
  uses \code{p_atm}.

  \code{calc_O2_sat} is the pO2-based saturation, \code{100*pO2/(xO2*(p_atm
  - pH2O))}, and does not depend on depth; \code{calc_O2_percent_O2sol} is
  the concentration in \% of the 1-atm solubility, which at depth is lower.

  The fits hold for \code{temp} -2 to 40 degrees, \code{sal} 0 to 42 and
  \code{pres} 0 to 6000 dbar; outside, the formulas are evaluated all the
  same.  \code{calc_tau_from_phase} is \code{tan(phase)/(2*pi*f_mod)},
  accurate up to 90 degrees, which gives an infinity.
}
\value{
  A double vector (or array): \code{calc_pH2O} in hPa, \code{calc_O2sol}
  (\eqn{C^*}{C*}, in equilibrium with water-saturated air at 1013.25 hPa) and
  \code{calc_O2_umolL} in \eqn{\mu}{u}mol/L, \code{calc_pO2_from_umolL} and
  \code{calc_pO2_from_sat} in hPa, the saturations in \%, and
  \code{calc_tau_from_phase} in the reciprocal of the unit of \code{f_mod}.
}
\references{
  Bittig, H. C. et al. (2018). SCOR WG 142 recommendations on the conversion
  between oxygen quantities. \doi{10.13155/45915}.

  Garcia, H. E. and Gordon, L. I. (1992). Oxygen solubility in seawater:
  better fitting equations. \emph{Limnology and Oceanography} 37, 1307--1312.

  Weiss, R. F. and Price, B. A. (1980). Nitrous oxide solubility in water and
  seawater. \emph{Marine Chemistry} 8, 347--359.
}
\seealso{\code{\link{calc_O2_mLL}} for other units of concentration.}
\examples{
# 210 hPa at 15 degC and salinity 35, at the surface and at 2000 dbar.
c_umolL <- calc_O2_umolL(210, 15, 35, c(0, 2000))
sat <- calc_O2_sat(210, 15, 35, 1013.25)
percent <- calc_O2_percent_O2sol(c_umolL, 15, 35)
stopifnot(all.equal(c_umolL, c(255.7653241870, 196.2947189815)),
          all.equal(sat, 100.6063529711),
          all.equal(percent, c(100.6063529711, 77.21334331381)),
          all.equal(calc_pO2_from_umolL(c_umolL, 15, 35, c(0, 2000)), c(210, 210)),
          all.equal(calc_O2sol(10, 35), 282.0149807),
          all.equal(calc_tau_from_phase(45, 5000), 31.83098862e-6))
}
\keyword{math}
