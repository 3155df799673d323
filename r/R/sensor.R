# A sensor's eight constants with the units of its lifetimes and pressures,
# and the sensor file (JSON) that the Python package and the command read and
# write.
#
# format_version 1 holds the eight constants; 2 adds
#   "units": {"tau": "us", "pO2": "hPa"}.
# A file without units is in us and hPa.  The corrections of a deployment,
#   "pressure_effect": {"coef": ..., "temp_coef": ...},
#   "response_time": {"tau": ..., "tau_per_degree": ...},
# may be there too (the second number 0 if left out) and are kept as they
# are.  Files are written as version 2,
# with the units always, as the Python package and the MATLAB toolbox write
# them.

.constants <- c("tau0_20", "ksv_20", "frac_20", "m_20", "tc_ksv", "tc_tau0", "tc_m", "tc_frac")
.format_versions <- c(1L, 2L)
.default_units <- c(tau = "us", pO2 = "hPa")
.corrections <- list(pressure_effect = c("coef", "temp_coef"),
                     response_time = c("tau", "tau_per_degree"))
.known_units <- list(tau = c("s", "ms", "us", "ns"),
                     pO2 = c("hPa", "mbar", "kPa", "Pa", "Torr", "mmHg", "atm"))

tevrind_sensor <- function(tau0_20 = NA_real_, ksv_20 = NA_real_, frac_20, m_20, tc_ksv,
                           tc_tau0, tc_m, tc_frac, units = c(tau = "us", pO2 = "hPa"),
                           pressure_effect = NULL, response_time = NULL) {
  values <- list(tau0_20 = tau0_20, ksv_20 = ksv_20, frac_20 = frac_20, m_20 = m_20,
                 tc_ksv = tc_ksv, tc_tau0 = tc_tau0, tc_m = tc_m, tc_frac = tc_frac)
  for (name in .constants) {
    x <- values[[name]]
    if (!(is.numeric(x) || (is.logical(x) && all(is.na(x)))) || length(x) != 1L) {
      stop(sprintf("sensor constant '%s' must be one number, not %s", name, .what(x)),
           call. = FALSE)
    }
    values[[name]] <- as.double(x)
  }
  for (name in c("frac_20", "m_20", "tc_ksv", "tc_tau0", "tc_m", "tc_frac")) {
    if (!is.finite(values[[name]])) {
      stop(sprintf("sensor constant '%s' must be finite, not %s", name, values[[name]]),
           call. = FALSE)
    }
  }
  extra <- list(pressure_effect = pressure_effect, response_time = response_time)
  for (key in names(extra)) {
    extra[[key]] <- .check_correction(extra[[key]], key, key)
  }
  structure(c(values, list(units = .check_units(units, "units")), extra),
            class = "tevrind_sensor")
}

# A correction as c(first = x, second = y), the second 0 if not given; NULL
# for none.  source names where it came from in errors.
.check_correction <- function(x, key, source) {
  if (is.null(x)) {
    return(NULL)
  }
  two <- .corrections[[key]]
  if (is.list(x)) {
    if (!all(vapply(x, function(v) is.numeric(v) && length(v) == 1L, logical(1)))) {
      stop(sprintf("%s: each of %s must be one finite number", source,
                   paste(two, collapse = " and ")), call. = FALSE)
    }
    x <- unlist(x)
  }
  if (!is.numeric(x) || is.null(names(x)) || !two[1] %in% names(x) ||
      !all(names(x) %in% two) || anyDuplicated(names(x)) || !all(is.finite(x))) {
    stop(sprintf("%s: expected finite numbers c(%s = ..., %s = ...), the second optional",
                 source, two[1], two[2]), call. = FALSE)
  }
  out <- c(0, 0)
  names(out) <- two
  out[names(x)] <- as.double(x)
  out
}

# units as a named character vector c(tau = ..., pO2 = ...): the defaults
# for the ones not given; source names where they came from in errors.
.check_units <- function(units, source) {
  if (is.list(units)) {
    if (!all(vapply(units, function(u) is.character(u) && length(u) == 1L, logical(1)))) {
      stop(sprintf("%s: each unit must be a string", source), call. = FALSE)
    }
    units <- unlist(units)
  }
  if (length(units) > 0L && (!is.character(units) || is.null(names(units)))) {
    stop(sprintf("%s: expected units by quantity, as c(tau = \"us\", pO2 = \"hPa\")", source),
         call. = FALSE)
  }
  out <- .default_units
  for (key in names(units)) {
    if (!key %in% names(.known_units)) {
      stop(sprintf("%s: unknown unit key '%s'; the keys are %s", source, key,
                   paste(names(.known_units), collapse = " and ")), call. = FALSE)
    }
    if (!units[[key]] %in% .known_units[[key]]) {
      stop(sprintf("%s: '%s' is not a unit of %s; the units are %s", source, units[[key]],
                   key, paste(.known_units[[key]], collapse = ", ")), call. = FALSE)
    }
    out[[key]] <- units[[key]]
  }
  out
}

tevrind_sensor_load <- function(path) {
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    stop("'path' must be one file name", call. = FALSE)
  }
  if (!file.exists(path) || dir.exists(path)) {
    stop(sprintf("%s: no such file", path), call. = FALSE)
  }
  text <- paste(readLines(path, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
  data <- tryCatch(jsonlite::parse_json(text, simplifyVector = FALSE),
                   error = function(e) {
                     stop(sprintf("%s: not JSON: %s", path, trimws(conditionMessage(e))),
                          call. = FALSE)
                   })
  .sensor_from_list(data, path)
}

.sensor_from_list <- function(data, source) {
  fail <- function(...) stop(paste0(source, ": ", sprintf(...)), call. = FALSE)
  if (!is.list(data) || (length(data) > 0L && is.null(names(data)))) {
    fail("expected a JSON object of sensor constants")
  }
  keys <- names(data)
  if (anyDuplicated(keys)) {
    fail("key '%s' given twice", keys[anyDuplicated(keys)])
  }
  version <- data[["format_version"]]
  if (is.null(version)) {
    version <- 1L
  } else if (!is.numeric(version) || length(version) != 1L ||
             !version %in% .format_versions) {
    fail("format_version %s is not one this version of tevrind reads (%s)",
         .json_text(version), paste(.format_versions, collapse = " or "))
  }
  allowed <- c("format_version", .constants, if (version >= 2L) "units", names(.corrections))
  unknown <- setdiff(keys, allowed)
  if (length(unknown) > 0L) {
    fail("unknown key '%s'; the keys are %s", unknown[1L], paste(allowed, collapse = ", "))
  }
  units <- data[["units"]]
  if (is.null(units)) {
    units <- .default_units
  } else if (!is.list(units) || (length(units) > 0L && is.null(names(units)))) {
    fail("'units' must be an object such as {\"tau\": \"us\", \"pO2\": \"hPa\"}")
  }
  units <- .check_units(units, paste0(source, ": units"))
  values <- list()
  for (name in .constants) {
    if (!name %in% keys) {
      fail("missing constant '%s'", name)
    }
    x <- data[[name]]
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x)) {
      fail("constant '%s' must be a finite number, not %s", name, .json_text(x))
    }
    values[[name]] <- as.double(x)
  }
  values$units <- units
  for (key in names(.corrections)) {
    if (!is.null(data[[key]]) && (!is.list(data[[key]]) || is.null(names(data[[key]])))) {
      fail("'%s' must be an object with \"%s\" and optionally \"%s\"", key,
           .corrections[[key]][1], .corrections[[key]][2])
    }
    values[[key]] <- .check_correction(data[[key]], key, paste0(source, ": ", key))
  }
  do.call(tevrind_sensor, values)
}

.json_text <- function(x) {
  if (is.numeric(x) && length(x) == 1L && !is.finite(x)) {
    return(format(x))
  }
  as.character(jsonlite::toJSON(x, auto_unbox = TRUE, null = "null", digits = NA))
}

# The shortest decimal that reads back as x (15 to 17 digits); a negative
# zero with its point, which JSON readers take as a double, not the integer 0.
.json_number <- function(x) {
  if (x == 0 && 1 / x < 0) {
    return(structure("-0.0", class = "json"))
  }
  for (digits in 15:17) {
    text <- sprintf("%.*g", digits, x)
    if (as.double(text) == x) {
      break
    }
  }
  structure(text, class = "json")
}

tevrind_sensor_save <- function(sensor, path) {
  if (!inherits(sensor, "tevrind_sensor")) {
    stop("'sensor' must be a tevrind_sensor (from tevrind_sensor() or tevrind_sensor_load())",
         call. = FALSE)
  }
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    stop("'path' must be one file name", call. = FALSE)
  }
  for (name in .constants) {
    if (!is.finite(sensor[[name]])) {
      stop(sprintf("cannot save a sensor whose %s is %s", name, sensor[[name]]), call. = FALSE)
    }
  }
  units <- .check_units(sensor$units, "units")
  data <- c(list(format_version = 2L), lapply(unclass(sensor)[.constants], .json_number),
            list(units = as.list(units)))
  for (key in names(.corrections)) {
    x <- .check_correction(sensor[[key]], key, key)
    if (!is.null(x)) {
      data[[key]] <- lapply(as.list(x), .json_number)
    }
  }
  text <- jsonlite::toJSON(data, auto_unbox = TRUE, pretty = 2, json_verbatim = TRUE)
  .write_atomically(path, paste0(text, "\n"))
  invisible(path)
}

# Writes text to path through a temporary file beside it, renamed over path
# when complete: an existing file is replaced whole or kept as it was.
.write_atomically <- function(path, text) {
  tmp <- tempfile(".tevrind-", tmpdir = dirname(path), fileext = ".tmp")
  ok <- FALSE
  on.exit(if (!ok) unlink(tmp), add = TRUE)
  con <- file(tmp, open = "wb")
  tryCatch(writeBin(charToRaw(enc2utf8(text)), con), finally = close(con))
  if (file.exists(path)) {
    Sys.chmod(tmp, file.info(path)$mode)
  }
  if (!file.rename(tmp, path)) {
    stop(sprintf("%s: cannot write the sensor file", path), call. = FALSE)
  }
  ok <- TRUE
}

print.tevrind_sensor <- function(x, ...) {
  units <- x$units
  unit_of <- c(tau0_20 = units[["tau"]], ksv_20 = paste0("1/", units[["pO2"]]),
               frac_20 = "", m_20 = "", tc_ksv = "1/degC", tc_tau0 = "1/degC",
               tc_m = "1/degC", tc_frac = "1/degC")
  values <- vapply(.constants, function(name) format(x[[name]], digits = 15), "")
  cat("tevrind sensor\n")
  cat(sprintf("  %-8s %s %s\n", .constants, formatC(values, width = max(nchar(values))),
              unit_of[.constants]), sep = "")
  invisible(x)
}
