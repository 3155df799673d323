% The text of each argument that several help pages share, written once.
\newcommand{\argtemp}{temperature, degrees Celsius (ITS-90).}
\newcommand{\argsal}{practical salinity (PSS-78).}
\newcommand{\argpres}{sea pressure, dbar: 0 at the surface, not absolute pressure.}
\newcommand{\argpatm}{total air pressure above the water, hPa.}
\newcommand{\argumolL}{oxygen concentration, \eqn{\mu}{u}mol/L.}
\newcommand{\argfrac}{weight of the first site at 20 degrees (the second has \code{1 - frac_20}).}
\newcommand{\argm}{ratio of the second site's quenching constant to the first's, at 20 degrees.}
\newcommand{\argtcksv}{relative temperature coefficient of \code{ksv}, per degree: \code{ksv_T = (1 + dT*tc_ksv)*ksv_20}, \code{dT = temp - 20}.}
\newcommand{\argtctau}{relative temperature coefficient of \code{tau0}, per degree: \code{tau0_T = (1 + dT*tc_tau0)*tau0_20}.}
\newcommand{\argtcm}{absolute temperature coefficient of \code{m}, per degree: \code{m_T = dT*tc_m + m_20}.}
\newcommand{\argtcfrac}{temperature coefficient of \code{frac}, per degree: absolute in \code{calc_pO2} and \code{calc_tau} (\code{frac_T = dT*tc_frac + frac_20}), relative in \code{calc_ksv_20} (\code{frac_T = (1 + dT*tc_frac)*frac_20}).}
\newcommand{\vectorised}{Every argument is a numeric vector or array.  Lengths recycle as in R's arithmetic: an empty argument gives an empty result, shorter arguments are repeated (with a warning where the longest is not a multiple of them); arrays must have the same dimensions, which the result keeps, else it takes the names of the first argument as long as it.  \code{NA} in any argument gives \code{NA}; nothing is clamped or checked against the ranges of the fits.}
