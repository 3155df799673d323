# Reading the reference files, and comparing doubles by their bits.

# The reference files of the project, copied beside the tests when the
# package is staged; TEVRIND_VECTORS names another quenching file (the same
# format) to run instead.
data_file <- function(name) test_path("data", name)

# 16 hex digits of IEEE-754 bits per value, decoded as bytes (never through a
# parser that returns a double).
hex_to_double <- function(hex) {
  if (length(hex) == 0L) {
    return(double())
  }
  stopifnot(all(nchar(hex) == 16L))
  digits <- paste(hex, collapse = "")
  starts <- seq(1L, nchar(digits), by = 2L)
  bytes <- as.raw(strtoi(substring(digits, starts, starts + 1L), 16L))
  readBin(bytes, "double", n = length(hex), size = 8L, endian = "big")
}

# {function: list(args = list of argument vectors, want = results)}.
read_vectors <- function(path) {
  lines <- readLines(path)
  lines <- lines[nzchar(trimws(lines)) & !startsWith(lines, "#")]
  fields <- strsplit(trimws(lines), "[[:space:]]+")
  names <- vapply(fields, `[`, "", 1L)
  out <- list()
  for (name in unique(names)) {
    rows <- do.call(rbind, lapply(fields[names == name], `[`, -1L))
    values <- matrix(hex_to_double(as.vector(rows)), nrow = nrow(rows))
    out[[name]] <- list(args = lapply(seq_len(ncol(values) - 1L), function(k) values[, k]),
                        want = values[, ncol(values)])
  }
  out
}

# Where got and want differ in their bits (any NaN matches any NaN: NaN's
# sign and payload are not portable).
differing_bits <- function(got, want) {
  stopifnot(length(got) == length(want))
  bytes <- function(x) matrix(writeBin(as.double(x), raw(), endian = "big"), nrow = 8L)
  same <- colSums(bytes(got) != bytes(want)) == 0L | (is.na(got) & is.na(want))
  which(!same)
}

expect_same_bits <- function(got, want, what = "") {
  bad <- differing_bits(got, want)
  expect(length(bad) == 0L,
         sprintf("%s: %d of %d differ, first at %d: %s, want %s", what, length(bad),
                 length(want), bad[1L], sprintf("%a", got[bad[1L]]),
                 sprintf("%a", want[bad[1L]])))
  invisible(got)
}
