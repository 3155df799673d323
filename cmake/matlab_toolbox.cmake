# cmake -DTOOLBOX=dir -DSOURCE=dir -DARCHIVE=file.zip -DWORK_DIR=dir -P matlab_toolbox.cmake
#
# Packs the MATLAB/Octave toolbox: the folder that tevrind_build made in
# TOOLBOX (the .m files and the MEX files of this platform), the gateway and
# formula sources under src/ for tevrind_build to build from elsewhere, and
# the licence, as one folder tevrind/ in a zip archive, with its SHA-256.
foreach(var IN ITEMS TOOLBOX SOURCE ARCHIVE WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "matlab_toolbox.cmake: -D${var}=... is required")
  endif()
endforeach()
if(NOT EXISTS "${TOOLBOX}/calc_pO2.m")
  message(FATAL_ERROR "${TOOLBOX} holds no built toolbox: build the target tevrind_octave first")
endif()

set(stage "${WORK_DIR}/tevrind")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${stage}/src")
file(GLOB built "${TOOLBOX}/*")
file(COPY ${built} DESTINATION "${stage}")
file(COPY "${SOURCE}/matlab/src/tevrind_mex.cpp" "${SOURCE}/src/kernels.cpp"
          "${SOURCE}/src/kernels_simd.cpp" "${SOURCE}/src/kernels.hpp"
          "${SOURCE}/src/quenching.hpp" "${SOURCE}/src/oxygen.hpp" "${SOURCE}/src/elementary.hpp"
          "${SOURCE}/src/elementary_tables.hpp" "${SOURCE}/src/oxygen_tables.hpp"
     DESTINATION "${stage}/src")
file(COPY "${SOURCE}/LICENSE" DESTINATION "${stage}")

get_filename_component(folder "${ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(REMOVE "${ARCHIVE}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${ARCHIVE}" --format=zip tevrind
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${ARCHIVE}")
endif()
file(SHA256 "${ARCHIVE}" sum)
get_filename_component(name "${ARCHIVE}" NAME)
file(WRITE "${ARCHIVE}.sha256" "${sum}  ${name}\n")
message(STATUS "${ARCHIVE}")
