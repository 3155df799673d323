# The R package (r/): the target r_package stages it, builds its source
# tarball and runs R CMD check, leaving packages/tevrind_<version>.tar.gz
# beside the C packages; with TEVRIND_TEST_R, ctest does the same and runs
# its tests against the C oxygen library's results.  Needs R (r-base-core),
# with jsonlite and testthat for the check.

find_program(TEVRIND_R_EXECUTABLE R DOC "R, for the R package")
option(TEVRIND_TEST_R "Build and check the R package and run its tests (needs R)" OFF)

if(NOT TEVRIND_R_EXECUTABLE OR CMAKE_CROSSCOMPILING)
  if(TEVRIND_TEST_R)
    message(STATUS "R not found (or cross-compiling): no R package tests")
  endif()
  return()
endif()

set(r_script "${PROJECT_SOURCE_DIR}/cmake/r_package.cmake")
if(NOT DEFINED TEVRIND_PACKAGE_MAINTAINER)
  set(TEVRIND_PACKAGE_MAINTAINER "tevrind developers <tevrind@users.noreply.example>")
endif()
set(r_package_args
  "-DR=${TEVRIND_R_EXECUTABLE}" "-DPYTHON=${Python_EXECUTABLE}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "-DVERSION=${PROJECT_VERSION}" "-DMAINTAINER=${TEVRIND_PACKAGE_MAINTAINER}")

# Off where the same tree's package has been checked already (CI's release,
# after the default preset's r_check).
option(TEVRIND_R_CHECK "R CMD check the R package that the target r_package makes" ON)
if(TEVRIND_R_CHECK)
  set(r_package_steps "stage$<SEMICOLON>build$<SEMICOLON>check")
  set(r_package_comment "staging, R CMD build, R CMD check")
else()
  set(r_package_steps "stage$<SEMICOLON>build")
  set(r_package_comment "staging, R CMD build (not checked: TEVRIND_R_CHECK is off)")
endif()
add_custom_target(r_package
  COMMAND ${CMAKE_COMMAND} ${r_package_args} "-DWORK_DIR=${PROJECT_BINARY_DIR}/r"
          "-DSTEPS=${r_package_steps}" "-DOUTPUT_DIR=${PROJECT_BINARY_DIR}/packages" -P "${r_script}"
  COMMENT "R source package tevrind_${PROJECT_VERSION}.tar.gz: ${r_package_comment}"
  VERBATIM USES_TERMINAL)

if(NOT TEVRIND_TEST_R OR NOT TEVRIND_BUILD_TESTS)
  return()
endif()

# The C oxygen library's results on this platform, which R cannot call
# itself: the package's tests compare its oxygen functions with them.
add_executable(oxygen_c_results tests/oxygen_c_results.c)
target_link_libraries(oxygen_c_results PRIVATE tevrind::tevrind_oxygen)
tevrind_warnings(oxygen_c_results)
tevrind_strict_fp(oxygen_c_results)
set(r_test_dir "${PROJECT_BINARY_DIR}/tests/r")
set(oxygen_results "${r_test_dir}/oxygen_c_results.txt")
file(MAKE_DIRECTORY "${r_test_dir}")
add_test(NAME r_oxygen_c_results
  COMMAND oxygen_c_results "${PROJECT_SOURCE_DIR}/tests/data/oxygen_vectors.txt"
          "${oxygen_results}")
set_tests_properties(r_oxygen_c_results PROPERTIES FIXTURES_SETUP r_oxygen)

# The install of docs/r.md, its commands as written: the target r_package
# (R CMD check: the tarball builds and installs, the examples give their
# check values, the tests pass, and no warning), then R CMD INSTALL of its
# tarball into a library of the test's own, and the README's R code on it.
add_test(NAME r_check
  COMMAND ${CMAKE_COMMAND} "-DR=${TEVRIND_R_EXECUTABLE}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "-DBINARY_DIR=${PROJECT_BINARY_DIR}" "-DLIBRARY=${r_test_dir}/docs/library"
          "-DVERSION=${PROJECT_VERSION}" -P "${PROJECT_SOURCE_DIR}/tests/r_docs.cmake")
set_tests_properties(r_check PROPERTIES
  FIXTURES_REQUIRED r_oxygen FIXTURES_SETUP r_tarball TIMEOUT 1200
  ENVIRONMENT "TEVRIND_OXYGEN_C_RESULTS=${oxygen_results}")

# r/ itself is the package's source, not the package: installing it says
# what to run instead.
add_test(NAME r_source_tree
  COMMAND ${CMAKE_COMMAND} -DEXIT=nonzero
          "-DMATCH=cmake --build build/default --target r_package\n *R CMD INSTALL build/default/packages/tevrind_${PROJECT_VERSION}\\.tar\\.gz"
          "-DCOMMAND=${TEVRIND_R_EXECUTABLE}|CMD|INSTALL|--library=${r_test_dir}/source-tree|r/"
          -P "${PROJECT_SOURCE_DIR}/tests/run_check.cmake")
set_tests_properties(r_source_tree PROPERTIES WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
file(MAKE_DIRECTORY "${r_test_dir}/source-tree")

# The tests again on the installed package, where their output is read
# directly (and TEVRIND_VECTORS, if set, names other reference vectors).
add_test(NAME r_testthat
  COMMAND ${CMAKE_COMMAND} ${r_package_args} "-DWORK_DIR=${PROJECT_BINARY_DIR}/r" -DSTEPS=test
          -P "${r_script}")
set_tests_properties(r_testthat PROPERTIES
  FIXTURES_REQUIRED "r_oxygen;r_tarball" TIMEOUT 600
  ENVIRONMENT "TEVRIND_OXYGEN_C_RESULTS=${oxygen_results}")
