cmake_minimum_required(VERSION 3.25)
# The ABI gate: builds each shared library with debug information, writes its
# ABI with abidw (the exported functions and the types they use, as the public
# headers declare them) and compares it with abidiff against the baseline
# committed in abi/<target>.abi.  Any change fails, compatible or not: a
# deliberate one is made by rewriting the baseline (UPDATE=ON) and committing
# it with the change.
#
#   cmake [-DWORK_DIR=build/abi] [-DC_COMPILER=cc -DCXX_COMPILER=c++] [-DUPDATE=ON]
#         -P abi/check_abi.cmake
#
# Needs abidw and abidiff (Debian: abigail-tools).  The baselines are of the
# x86-64 Linux build.

# One line per shared library: its CMake target, then its public headers.
set(gated_libraries
  "tevrind include/tevrind.h include/tevrind.hpp"
  "tevrind_oxygen include/tevrind_oxygen.h"
)

get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT WORK_DIR)
  set(WORK_DIR "${source_dir}/build/abi")
endif()
find_program(ABIDW abidw)
find_program(ABIDIFF abidiff)
if(NOT ABIDW OR NOT ABIDIFF)
  message(FATAL_ERROR "abidw and abidiff are needed (Debian: apt-get install abigail-tools)")
endif()

# Runs a command, its stdout into `output`; a failure stops the check.
macro(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
endmacro()

set(targets "")
foreach(entry IN LISTS gated_libraries)
  separate_arguments(entry UNIX_COMMAND "${entry}")
  list(GET entry 0 target)
  list(APPEND targets ${target})
endforeach()

# The libraries alone, optimised as released and with debug information.
set(compilers "")
foreach(lang IN ITEMS C CXX)
  if(${lang}_COMPILER)
    list(APPEND compilers "-DCMAKE_${lang}_COMPILER=${${lang}_COMPILER}")
  endif()
endforeach()
run("${CMAKE_COMMAND}" -S "${source_dir}" -B "${WORK_DIR}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DTEVRIND_BUILD_TESTS=OFF -DTEVRIND_BUILD_EXAMPLES=OFF -DTEVRIND_INSTALL=OFF ${compilers})
run("${CMAKE_COMMAND}" --build "${WORK_DIR}" --target ${targets} --parallel 2)

set(failed "")
foreach(entry IN LISTS gated_libraries)
  separate_arguments(entry UNIX_COMMAND "${entry}")
  list(POP_FRONT entry target)
  set(headers "")
  foreach(header IN LISTS entry)
    list(APPEND headers --header-file "${source_dir}/${header}")
  endforeach()
  file(REAL_PATH "${WORK_DIR}/lib/lib${target}.so" library)
  set(baseline "${source_dir}/abi/${target}.abi")
  set(current "${WORK_DIR}/${target}.abi")
  run("${ABIDW}" --no-corpus-path --no-comp-dir-path --no-show-locs --drop-private-types
      ${headers} --out-file "${current}" "${library}")
  # Only what the library exports: not the path of the source file, nor the
  # functions it calls (sqrt), which abidw lists as declarations without an
  # ELF symbol of the library's.
  file(READ "${current}" abi)
  string(REGEX REPLACE "(<abi-instr [^>]*) path='[^']*'" "\\1" abi "${abi}")
  string(REGEX MATCHALL "\n *<function-decl [^>]*>(\n *<(parameter|return) [^>]*/>)*\n *</function-decl>"
         decls "${abi}")
  foreach(decl IN LISTS decls)
    if(NOT decl MATCHES " elf-symbol-id=")
      string(REPLACE "${decl}" "" abi "${abi}")
    endif()
  endforeach()
  file(WRITE "${current}" "${abi}")

  if(UPDATE)
    file(COPY_FILE "${current}" "${baseline}")
    message(STATUS "${target}: baseline ${baseline} rewritten")
    continue()
  endif()
  if(NOT EXISTS "${baseline}")
    message(FATAL_ERROR "no baseline ${baseline}: write it with -DUPDATE=ON")
  endif()
  execute_process(COMMAND "${ABIDIFF}" "${baseline}" "${current}"
    OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    message(STATUS "${target}: ABI as in ${baseline}")
  else()
    message("${target}: the ABI differs from ${baseline} (abidiff exit ${rc}):\n${report}")
    list(APPEND failed ${target})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "ABI changed: [${failed}].  If the change is deliberate, rewrite the "
                      "baseline with cmake -DUPDATE=ON -P abi/check_abi.cmake and commit it.")
endif()
