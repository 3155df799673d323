# How fast the R package's calc_pO2 is, against what an R user would
# otherwise write.
#
#   Rscript bench/r_bench.R [PYTHON]
#
# with the package installed (R CMD INSTALL build/<preset>/packages/tevrind_*.tar.gz,
# or R_LIBS pointing at a library that has it).  Nanoseconds per reading, over
# a million readings (a lifetime and a temperature each, the sensor's
# constants given once), the best of several runs:
#   - calc_pO2 on the vectors (the SIMD path chosen for this CPU, and the
#     plain loop);
#   - a loop over calc_pO2 one reading at a time (on 20,000 readings);
#   - the same formula transcribed into R vector arithmetic;
# then tau + 1, the cost of any new vector of a million doubles in R (the
# memory of the result, which R's allocator maps afresh for each large
# vector, then the CPU faults in page by page: on a busy machine it can be
# most of the time of a call); and, given a Python with the tevrind package,
# the ufunc on the same readings.  A timing, not a test.

suppressPackageStartupMessages(library(tevrind))

n <- 1e6
sensor <- c(58.2, 0.0126, 0.83, 0.09, 0.0085, -0.0021, 0.0004, 0.001)
i <- seq(0, n - 1)
tau <- 20 + 38 * ((i * 0.6180339887498949) %% 1)
temp <- 2 + 25 * ((i * 0.7548776662466927) %% 1)

# The formula by hand, every grouping as in the C++ (any other changes the
# bits); here only as the benchmark's baseline, checked to give the same bits.
r_transcription <- function(tau, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0,
                            tc_m, tc_frac) {
  dT <- temp - 20
  A <- (1 + dT * tc_tau0) * tau0_20
  K <- (1 + dT * tc_ksv) * ksv_20
  m <- dT * tc_m + m_20
  f <- dT * tc_frac + frac_20
  B <- tau
  fKA <- f * K * A
  fmKA <- f * m * K * A
  KA <- K * A
  KB <- K * B
  mKB <- m * K * B
  V <- ((KB + (fKA - fmKA)) - KA) + mKB
  D <- V * V - (B - A) * (4 * m * K * K * B)
  R <- sqrt(D)
  N <- (KA + ((fmKA + (R - fKA)) - KB)) - mKB
  N / ((m + m) * K * K * B)
}

pO2 <- function(tau, temp) {
  calc_pO2(tau, temp, sensor[1], sensor[2], sensor[3], sensor[4], sensor[5], sensor[6],
           sensor[7], sensor[8])
}

# CPU seconds per call of f, the best of repeat runs of number calls each
# (CPU time, not wall time: on a shared machine the wait for a CPU is not the
# call's).
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
best <- function(f, number = 5L, repeat_ = 7L) {
  f()
  times <- vapply(seq_len(repeat_), function(r) {
    start <- cpu()
    for (k in seq_len(number)) f()
    (cpu() - start) / number
  }, 0)
  min(times)
}

ns <- function(seconds, readings = n) seconds / readings * 1e9

want <- pO2(tau, temp)
by_hand <- do.call(r_transcription, c(list(tau, temp), as.list(sensor)))
same <- identical(writeBin(by_hand, raw()), writeBin(want, raw()))

active <- simd_target()
vectorised <- ns(best(function() pO2(tau, temp)))
select_simd("scalar")
plain_loop <- ns(best(function() pO2(tau, temp)))
select_simd(active)
m <- 20000L
loop <- ns(best(function() for (k in seq_len(m)) pO2(tau[k], temp[k]), number = 1L,
                repeat_ = 3L), m)
transcription <- ns(best(function() do.call(r_transcription, c(list(tau, temp), as.list(sensor)))))
new_vector <- ns(best(function() tau + 1))

rows <- data.frame(
  what = c(sprintf("calc_pO2 on vectors (%s)", active), "calc_pO2 on vectors (scalar path)",
           "a loop of one-reading calls", "the formula in R vector arithmetic",
           "tau + 1: any new vector of that length"),
  ns = c(vectorised, plain_loop, loop, transcription, new_vector))

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) {
  code <- sprintf(paste(
    "import numpy as np, time, timeit, tevrind",
    "i = np.arange(%d, dtype=np.float64)",
    "tau = 20.0 + 38.0*np.fmod(i*0.6180339887498949, 1.0)",
    "temp = 2.0 + 25.0*np.fmod(i*0.7548776662466927, 1.0)",
    "s = (%s)",
    "out = np.empty_like(tau)",
    "for f in (lambda: tevrind.calc_pO2(tau, temp, *s),",
    "          lambda: tevrind.calc_pO2(tau, temp, *s, out=out)):",
    "    print(min(timeit.repeat(f, number=5, repeat=7, timer=time.process_time))/5)",
    sep = "\n"),
    as.integer(n), paste(sprintf("%.17g", sensor), collapse = ", "))
  ufunc <- ns(as.double(system2(args[1L], c("-c", shQuote(code)), stdout = TRUE)))
  rows <- rbind(rows, data.frame(what = c("the Python ufunc, a new array",
                                          "the Python ufunc, out= an array"),
                                 ns = ufunc))
}

cat(sprintf("calc_pO2 over %g readings, R %s, %s:\n", n, getRversion(), R.version$platform))
cat(sprintf("  %-40s %8.2f ns/reading\n", rows$what, rows$ns), sep = "")
cat(sprintf("the R transcription gives calc_pO2's bits: %s\n", same))
if (length(args) >= 1L) {
  cat(sprintf("calc_pO2 in R takes %.2f times the ufunc's time per reading (%.2f with out=)\n",
              vectorised / ufunc[1L], vectorised / ufunc[2L]))
}
