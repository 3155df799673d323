# tevrind_run([WORKING_DIRECTORY dir] COMMAND command args...)
#
# For the scripts run with cmake -P: runs the command, its output shown, and
# stops the script with the command line if it fails.
function(tevrind_run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "WORKING_DIRECTORY" "COMMAND")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(JOIN " " command ${arg_COMMAND})
    message(FATAL_ERROR "'${command}' failed (${rc})")
  endif()
endfunction()
