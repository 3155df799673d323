library(testthat)
library(tevrind)

test_check("tevrind")
