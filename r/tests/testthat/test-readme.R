# The README's R code runs and its checks hold.  The README is beside the
# tests in the package's source tree, not in the installed package: run from
# the source (as the project's build does), else skipped.

test_that("the README's R blocks run", {
  readme <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(readme), "no README.md in the package's source tree here")
  lines <- readLines(readme, encoding = "UTF-8")
  fences <- grep("^```", lines)
  starts <- fences[grepl("^```r$", lines[fences])]
  expect_gt(length(starts), 1L)
  env <- new.env(parent = globalenv())
  for (start in starts) {
    end <- fences[fences > start][1L]
    code <- lines[(start + 1L):(end - 1L)]
    expect_no_error(eval(parse(text = code), envir = env))
  }
  expect_true(file.exists(env$path))
})
