# The MATLAB/Octave toolbox (matlab/), built with GNU Octave's mkoctfile
# through the toolbox's own tevrind_build, so that the build users run is the
# one that is tested; and its release archive.
#
# TEVRIND_BUILD_OCTAVE: ON, OFF, or AUTO (built when Octave and mkoctfile are
# found, as in the default preset).

set(TEVRIND_BUILD_OCTAVE OFF CACHE STRING
    "Build the MATLAB/Octave toolbox's MEX files with Octave: ON, OFF or AUTO (when mkoctfile is found)")
set_property(CACHE TEVRIND_BUILD_OCTAVE PROPERTY STRINGS ON OFF AUTO)

if(TEVRIND_BUILD_OCTAVE STREQUAL "OFF" OR CMAKE_CROSSCOMPILING)
  return()
endif()

find_program(TEVRIND_OCTAVE NAMES octave-cli octave)
find_program(TEVRIND_MKOCTFILE mkoctfile)
if(NOT TEVRIND_OCTAVE OR NOT TEVRIND_MKOCTFILE)
  if(TEVRIND_BUILD_OCTAVE STREQUAL "AUTO")
    message(STATUS "MATLAB/Octave toolbox: not built (no octave and mkoctfile; "
                   "Debian: apt-get install octave liboctave-dev)")
    return()
  endif()
  message(FATAL_ERROR "TEVRIND_BUILD_OCTAVE is ON, but octave or mkoctfile is missing: "
                      "install them (Debian: octave liboctave-dev) or set it to OFF or AUTO")
endif()
message(STATUS "MATLAB/Octave toolbox: built with ${TEVRIND_MKOCTFILE}")

# Octave, quietly, without a window, a user's startup files or history.
set(TEVRIND_OCTAVE_COMMAND "${TEVRIND_OCTAVE}" --no-gui --no-window-system --norc --quiet
    --no-history)

# The toolbox as users get it: the .m files and the MEX files in one folder.
set(TEVRIND_TOOLBOX_DIR "${PROJECT_BINARY_DIR}/matlab/tevrind")
set(toolbox_source "${PROJECT_SOURCE_DIR}/matlab")
file(GLOB toolbox_m CONFIGURE_DEPENDS "${toolbox_source}/*.m" "${toolbox_source}/private/*.m")
set(toolbox_cxx "${toolbox_source}/src/tevrind_mex.cpp" "${PROJECT_SOURCE_DIR}/src/kernels.cpp"
    "${PROJECT_SOURCE_DIR}/src/kernels_simd.cpp" "${PROJECT_SOURCE_DIR}/src/kernels.hpp"
    "${PROJECT_SOURCE_DIR}/src/quenching.hpp" "${PROJECT_SOURCE_DIR}/src/oxygen.hpp"
    "${PROJECT_SOURCE_DIR}/src/elementary.hpp" "${PROJECT_SOURCE_DIR}/src/elementary_tables.hpp"
    "${PROJECT_SOURCE_DIR}/src/oxygen_tables.hpp")
set(stamp "${PROJECT_BINARY_DIR}/matlab/built.stamp")
add_custom_command(OUTPUT "${stamp}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${TEVRIND_TOOLBOX_DIR}"
  COMMAND ${TEVRIND_OCTAVE_COMMAND}
          --eval "addpath('${toolbox_source}'); tevrind_build('${TEVRIND_TOOLBOX_DIR}')"
  COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
  DEPENDS ${toolbox_m} ${toolbox_cxx}
  COMMENT "Building the MATLAB/Octave toolbox with tevrind_build"
  VERBATIM)
add_custom_target(tevrind_octave ALL DEPENDS "${stamp}")

# The release archive: the toolbox folder with its MEX files for this
# platform, and the sources that tevrind_build needs to build them elsewhere
# (a Windows MATLAB, say), under packages/ beside cpack's.
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" toolbox_platform)
set(TEVRIND_TOOLBOX_ARCHIVE
    "${PROJECT_BINARY_DIR}/packages/tevrind-matlab-${PROJECT_VERSION}-${toolbox_platform}.zip")
add_custom_target(tevrind_matlab_toolbox
  COMMAND ${CMAKE_COMMAND} "-DTOOLBOX=${TEVRIND_TOOLBOX_DIR}" "-DSOURCE=${PROJECT_SOURCE_DIR}"
          "-DARCHIVE=${TEVRIND_TOOLBOX_ARCHIVE}" "-DWORK_DIR=${PROJECT_BINARY_DIR}/matlab/archive"
          -P "${PROJECT_SOURCE_DIR}/cmake/matlab_toolbox.cmake"
  DEPENDS tevrind_octave
  COMMENT "Packing ${TEVRIND_TOOLBOX_ARCHIVE}"
  VERBATIM)
