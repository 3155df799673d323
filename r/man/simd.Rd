\name{simd}
\alias{simd_targets}
\alias{simd_target}
\alias{select_simd}
\title{The SIMD Paths of the Array Kernels}
\description{
  The quenching functions run on array kernels built for each instruction
  set of the platform (SSE2, AVX2 and AVX-512 on x86-64, NEON on aarch64)
  and a plain loop, \code{"scalar"}.  The widest path the CPU runs is used,
  unless the environment variable \code{TEVRIND_SIMD} named another when the
  package was first used, or \code{select_simd} chose one.  Every path gives
  the same bits.
}
\usage{
simd_targets()
simd_target()
select_simd(name)
}
\arguments{
  \item{name}{one of \code{simd_targets()}.}
}
\value{
  \code{simd_targets}: the names of the paths this build has and this CPU
  runs, widest first.  \code{simd_target}: the one in use.
  \code{select_simd}: \code{name}, invisibly; an error, changing nothing,
  for a path that is not available.
}
\examples{
active <- simd_target()
select_simd("scalar")
p <- calc_pO2(36.5, 22, 58.77, 0.01264, 0.83, 0.09, 0.0085, -0.0021, 0.0004, 0)
select_simd(active)
stopifnot(identical(p, calc_pO2(36.5, 22, 58.77, 0.01264, 0.83, 0.09, 0.0085, -0.0021, 0.0004, 0)),
          "scalar" \%in\% simd_targets())
}
\keyword{utilities}
