# The sensor file: every format version read, version 2 written, exact
# numbers, and every bad file named with the reason.

write_text <- function(text) {
  path <- tempfile(fileext = ".json")
  writeLines(text, path)
  path
}

sample_v1 <- '{
  "format_version": 1,
  "tau0_20": 58.0, "ksv_20": 0.0195, "frac_20": 0.83, "m_20": 0.09,
  "tc_ksv": 0.0085, "tc_tau0": -0.0021, "tc_m": 0.0004, "tc_frac": -0.0012
}'

test_that("version 1 files read in us and hPa, version 2 with their units", {
  s <- tevrind_sensor_load(write_text(sample_v1))
  expect_s3_class(s, "tevrind_sensor")
  expect_identical(s$tc_m, 4e-4)
  expect_identical(s$units, c(tau = "us", pO2 = "hPa"))
  no_version <- sub('"format_version": 1,', "", sample_v1, fixed = TRUE)
  expect_identical(tevrind_sensor_load(write_text(no_version)), s)

  v2 <- sub('"format_version": 1,', '"format_version": 2, "units": {"tau": "ms", "pO2": "kPa"},',
            sample_v1, fixed = TRUE)
  expect_identical(tevrind_sensor_load(write_text(v2))$units, c(tau = "ms", pO2 = "kPa"))
  no_units <- sub('"format_version": 1,', '"format_version": 2,', sample_v1, fixed = TRUE)
  expect_identical(tevrind_sensor_load(write_text(no_units))$units, c(tau = "us", pO2 = "hPa"))
})

test_that("saving writes version 2 with the units, and every bit", {
  s <- tevrind_sensor(tau0_20 = 0.1 + 0.2, ksv_20 = 1 / 3, frac_20 = 0.83, m_20 = 5e-324,
                      tc_ksv = 1.7976931348623157e308, tc_tau0 = -0.0021, tc_m = -0,
                      tc_frac = 2^-30, units = c(pO2 = "Torr"))
  path <- tempfile(fileext = ".json")
  tevrind_sensor_save(s, path)
  back <- tevrind_sensor_load(path)
  for (name in c("tau0_20", "ksv_20", "frac_20", "m_20", "tc_ksv", "tc_tau0", "tc_m", "tc_frac")) {
    expect_same_bits(back[[name]], s[[name]], name)
  }
  expect_identical(back$units, c(tau = "us", pO2 = "Torr"))
  data <- jsonlite::read_json(path)
  expect_identical(data$format_version, 2L)
  expect_identical(data$units, list(tau = "us", pO2 = "Torr"))
  expect_match(readLines(path)[3], '"tau0_20": 0.30000000000000004,', fixed = TRUE)

  s$units <- c(tau = "us", pO2 = "hPa")   # the defaults too, as Python and MATLAB write them
  tevrind_sensor_save(s, path)
  data <- jsonlite::read_json(path)
  expect_identical(data$format_version, 2L)
  expect_identical(data$units, list(tau = "us", pO2 = "hPa"))
  expect_identical(tevrind_sensor_load(path), s)
})

test_that("a file the Python package wrote reads with the same bits", {
  s <- tevrind_sensor_load(data_file("sensor_v2.json"))
  want <- c(tau0_20 = 0.1 + 0.2, ksv_20 = 1 / 3, frac_20 = 0.83, m_20 = 5e-324,
            tc_ksv = 1.7976931348623157e308, tc_tau0 = -0.0021, tc_m = -0, tc_frac = 2^-30)
  for (name in names(want)) {
    expect_same_bits(s[[name]], want[[name]], name)
  }
  expect_identical(s$units, c(tau = "ms", pO2 = "kPa"))
  expect_same_bits(c(s$pressure_effect, s$response_time), c(0.0419, 0.00022, 2^-30, -0.6),
                   "corrections")
  expect_named(s$response_time, c("tau", "tau_per_degree"))
  path <- tempfile(fileext = ".json")   # and kept when saved again
  tevrind_sensor_save(s, path)
  expect_identical(tevrind_sensor_load(path), s)
  expect_error(tevrind_sensor_load(write_text(sub('"coef": 0.0419', '"coef": "x"',
                                                  readLines(path), fixed = TRUE))),
               "pressure_effect: each of coef and temp_coef must be one finite number")
})

test_that("a sensor that cannot be saved leaves the file as it was", {
  path <- write_text(sample_v1)
  before <- readLines(path)
  s <- tevrind_sensor_load(path)
  s$ksv_20 <- NA_real_
  expect_error(tevrind_sensor_save(s, path), "cannot save a sensor whose ksv_20 is NA")
  expect_identical(readLines(path), before)
  expect_identical(list.files(dirname(path), pattern = "^\\.tevrind-"), character())
})

test_that("each bad file is an error naming the file and the key", {
  cases <- c(
    "{\"tau0_20\": }" = "not JSON",
    "[1, 2]" = "expected a JSON object of sensor constants",
    "{\"format_version\": 3}" = "format_version 3 is not one this version of tevrind reads \\(1 or 2\\)",
    "{\"format_version\": \"1\"}" = "format_version \"1\" is not one",
    "{\"tau0_20\": 58, \"tau0_20\": 59}" = "key 'tau0_20' given twice",
    "{\"tau0\": 58}" = "unknown key 'tau0'",
    "{\"format_version\": 1, \"units\": {}}" = "unknown key 'units'",
    "{\"tau0_20\": 58}" = "missing constant 'ksv_20'",
    "{\"format_version\": 2, \"units\": {\"tau\": \"fortnight\"}}" = "units: 'fortnight' is not a unit of tau",
    "{\"format_version\": 2, \"units\": {\"temp\": \"degC\"}}" = "units: unknown unit key 'temp'",
    "{\"format_version\": 2, \"units\": \"hPa\"}" = "'units' must be an object"
  )
  for (text in names(cases)) {
    path <- write_text(text)
    expect_error(tevrind_sensor_load(path), paste0(basename(path), ": ", cases[[text]]))
  }
  for (value in c("\"58\"", "null", "true", "[58]", "1e999")) {
    path <- write_text(sub("58.0", value, sample_v1, fixed = TRUE))
    expect_error(tevrind_sensor_load(path), "constant 'tau0_20' must be a finite number",
                 label = value)
  }
  expect_error(tevrind_sensor_load(file.path(tempdir(), "no-such.json")),
               "no-such.json: no such file")
})
