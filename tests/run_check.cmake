cmake_minimum_required(VERSION 3.25)
# Runs a program and checks its exit status and what it printed:
#   cmake -DCOMMAND="program|arg|..." -DEXIT=0|nonzero -DMATCH=regex [-DNO_MATCH=regex]
#         [-DOUTPUT_FILE=path] -P run_check.cmake
# The command's words are separated by '|'; stdout and stderr are checked
# together, or stderr alone where stdout goes to OUTPUT_FILE.

if(NOT COMMAND)
  message(FATAL_ERROR "usage: cmake -DCOMMAND=program|args -DEXIT=... -DMATCH=... -P run_check.cmake")
endif()
string(REPLACE "|" ";" command "${COMMAND}")

if(DEFINED OUTPUT_FILE)
  set(stdout OUTPUT_FILE "${OUTPUT_FILE}")
else()
  set(stdout OUTPUT_VARIABLE out)
endif()
execute_process(COMMAND ${command} ${stdout} ERROR_VARIABLE err RESULT_VARIABLE rc)
set(all "${out}${err}")
# The end of a long output is enough for the log.
string(LENGTH "${all}" length)
if(length GREATER 4000)
  math(EXPR skip "${length} - 4000")
  string(SUBSTRING "${all}" ${skip} -1 tail)
  message("[${skip} characters before this left out]\n${tail}")
else()
  message("${all}")
endif()
if(EXIT STREQUAL "nonzero")
  if(rc STREQUAL "0")
    message(FATAL_ERROR "expected a failure exit, got 0")
  endif()
elseif(NOT rc STREQUAL "${EXIT}")
  message(FATAL_ERROR "expected exit ${EXIT}, got ${rc}")
endif()
if(DEFINED MATCH AND NOT all MATCHES "${MATCH}")
  message(FATAL_ERROR "output does not match: ${MATCH}")
endif()
if(DEFINED NO_MATCH AND all MATCHES "${NO_MATCH}")
  message(FATAL_ERROR "output matches what it must not: ${NO_MATCH}")
endif()
