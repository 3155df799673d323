\name{tevrind-package}
\alias{tevrind-package}
\alias{tevrind}
\docType{package}
\title{Oxygen from Luminescence Lifetime, Bit for Bit}
\description{
  An optode's luminophore decays faster as oxygen quenches it.  This package
  turns a measured lifetime and temperature into an oxygen partial pressure
  under a two-site Stern-Volmer model (\code{\link{calc_pO2}}), calibrates
  the sensor from single points (\code{\link{calc_tau0_20}},
  \code{\link{calc_ksv_20}}), and converts partial pressure into the
  quantities that are reported (\code{\link{calc_O2_umolL}},
  \code{\link{calc_O2_sat}}, ...), following the SCOR WG 142 recommendation.

  The functions are compiled from the same C++ sources as the tevrind C
  libraries and Python package, with the same floating-point rules, and give
  the same results to the last bit: the quenching functions on every
  platform, the oxygen quantities wherever the C library's maths functions
  are the same.  They are vectorised: a million readings are one call.

  Sensor constants are kept in the tevrind sensor file
  (\code{\link{tevrind_sensor_load}}, \code{\link{tevrind_sensor_save}}).
}
\references{
  Bittig, H. C. et al. (2018).  SCOR WG 142: Quality Control Procedures for
  Oxygen and Other Biogeochemical Sensors on Floats and Gliders.
  Recommendations on the conversion between oxygen quantities for Bio-Argo
  floats and other autonomous sensor platforms. \doi{10.13155/45915}.
}
\keyword{package}
