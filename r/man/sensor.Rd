\name{tevrind_sensor}
\alias{tevrind_sensor}
\alias{tevrind_sensor_load}
\alias{tevrind_sensor_save}
\alias{print.tevrind_sensor}
\title{A Sensor's Constants, and the Sensor File}
\description{
  The eight constants of one sensor by name, with the units of its
  lifetimes and pressures; read from and written to the tevrind sensor file,
  the JSON file that the Python package and the \command{tevrind} command
  read and write.
}
\usage{
tevrind_sensor(tau0_20 = NA_real_, ksv_20 = NA_real_, frac_20, m_20, tc_ksv,
               tc_tau0, tc_m, tc_frac, units = c(tau = "us", pO2 = "hPa"),
               pressure_effect = NULL, response_time = NULL)
tevrind_sensor_load(path)
tevrind_sensor_save(sensor, path)
\method{print}{tevrind_sensor}(x, ...)
}
\arguments{
  \item{tau0_20}{unquenched lifetime at 20 degrees, in the unit \code{units["tau"]}; \code{NA} until calibrated.}
  \item{ksv_20}{first site's quenching constant at 20 degrees, in the reciprocal of \code{units["pO2"]}; \code{NA} until calibrated.}
  \item{frac_20}{\argfrac}
  \item{m_20}{\argm}
  \item{tc_ksv}{\argtcksv}
  \item{tc_tau0}{\argtctau}
  \item{tc_m}{\argtcm}
  \item{tc_frac}{\argtcfrac}
  \item{units}{the unit of the lifetimes (\code{tau}: \code{"s"}, \code{"ms"}, \code{"us"} or \code{"ns"}) and of the partial pressures (\code{pO2}: \code{"hPa"}, \code{"mbar"}, \code{"kPa"}, \code{"Pa"}, \code{"Torr"}, \code{"mmHg"} or \code{"atm"}); either left out is \code{"us"} or \code{"hPa"}.}
  \item{pressure_effect, response_time}{the corrections a deployment applies, as the Python package keeps them in the sensor file: \code{c(coef = , temp_coef = )} (the foil's pressure effect per 1000 dbar at 0 degrees and its change per degree) and \code{c(tau = , tau_per_degree = )} (the response time in seconds and its change per degree), the second of each 0 if left out; \code{NULL} for none.  They are read and written with the file, not applied by this package.}
  \item{path}{the sensor file's name.}
  \item{sensor, x}{a \code{tevrind_sensor}.}
  \item{...}{not used.}
}
\details{
  The file is a JSON object: \code{"format_version"}, the eight constants by
  name, and from version 2 \code{"units": {"tau": "us", "pO2": "hPa"}}.  Every
  version is read; a file without units (version 1) is in microseconds and
  hectopascals.  \code{tevrind_sensor_save} writes version 2 with the
  units, as the Python package and the MATLAB toolbox do, each number in the
  fewest digits that read back as the same double, through a
  temporary file renamed over \code{path}: the file is replaced whole or not
  at all.  It refuses a sensor with a constant that is not finite (one not
  yet calibrated, say).

  A file that cannot be read is an error that names it and the key at fault:
  not JSON, an unknown or repeated key, a missing constant, a constant that
  is not a finite number, an unknown unit, or a version this package does
  not read.
}
\value{
  \code{tevrind_sensor} and \code{tevrind_sensor_load}: a list of class
  \code{"tevrind_sensor"}, the eight constants and \code{units}, a named
  character vector; use it with \code{\link{with}} to call the quenching
  functions.  \code{tevrind_sensor_save}: \code{path}, invisibly.
}
\examples{
sensor <- tevrind_sensor(frac_20 = 0.83, m_20 = 0.09, tc_ksv = 0.0085,
                         tc_tau0 = -0.0021, tc_m = 0.0004, tc_frac = 0)
sensor$tau0_20 <- calc_tau0_20(58.2, 24.6, sensor$tc_tau0)
sensor$ksv_20 <- with(sensor, calc_ksv_20(tau0_20, 21.0, 212.3, 22.0, frac_20, m_20,
                                          tc_ksv, tc_tau0, tc_m, tc_frac))
path <- tempfile(fileext = ".json")
tevrind_sensor_save(sensor, path)
same <- tevrind_sensor_load(path)
same
p <- with(same, calc_pO2(c(21.0, 36.5), 22.0, tau0_20, ksv_20, frac_20, m_20,
                         tc_ksv, tc_tau0, tc_m, tc_frac))
stopifnot(identical(same, sensor), all.equal(p, c(212.3, 61.06701349190)))
unlink(path)
}
\keyword{file}
