\name{oxygen_units}
\alias{calc_O2_mLL}
\alias{calc_O2_mgL}
\alias{calc_O2_umolkg}
\alias{calc_O2_umolL_sal_corrected}
\alias{calc_potential_density}
\title{Oxygen Concentration in Other Units, and Salinity Correction}
\description{
  A concentration in \eqn{\mu}{u}mol/L as mL(STP)/L, mg/L or
  \eqn{\mu}{u}mol/kg; the potential density that \eqn{\mu}{u}mol/kg is
  taken with; and the correction of a concentration that a sensor computed
  with an internal salinity to the water's salinity.
}
\usage{
calc_O2_mLL(umolL)
calc_O2_mgL(umolL)
calc_O2_umolkg(umolL, density)
calc_O2_umolL_sal_corrected(umolL_ref, temp, sal, sal_ref)
calc_potential_density(temp, sal, pres)
}
\arguments{
  \item{umolL}{\argumolL}
  \item{density}{density, kg/m\eqn{^3}{3}: the potential density at 0 dbar, not the in-situ density.}
  \item{umolL_ref}{concentration computed with salinity \code{sal_ref}, \eqn{\mu}{u}mol/L.}
  \item{temp}{\argtemp}
  \item{sal}{\argsal}
  \item{sal_ref}{the salinity the concentration was computed with.}
  \item{pres}{\argpres}
}
\details{
  \vectorised

  \code{calc_O2_mLL} is \code{umolL/44.6596}, \code{calc_O2_mgL} is
  \code{umolL*31.9988/1000}, \code{calc_O2_umolkg} is
  \code{1000*umolL/density}.  \code{calc_potential_density} is the EOS-80
  density at 0 dbar of water at the potential temperature (UNESCO 1983).
  \code{calc_O2_umolL_sal_corrected} goes back to the partial pressure with
  \code{sal_ref} and forward with \code{sal}.
}
\value{
  A double vector (or array) in mL/L, mg/L, \eqn{\mu}{u}mol/kg,
  \eqn{\mu}{u}mol/L or kg/m\eqn{^3}{3}.
}
\examples{
c_umolL <- calc_O2_umolL(210, 15, 35, c(0, 2000))
density <- calc_potential_density(15, 35, c(0, 2000))
stopifnot(all.equal(calc_O2_mLL(c_umolL), c(5.72699540943, 4.395353271894)),
          all.equal(calc_O2_mgL(c_umolL[1]), 8.184183455595),
          all.equal(density, c(1025.971962894, 1026.041602056)),
          all.equal(calc_O2_umolkg(c_umolL, density)[1], 249.2907539749),
          all.equal(calc_O2_umolL_sal_corrected(c_umolL[1], 15, 35, 0), 206.2658412632))
}
\keyword{math}
