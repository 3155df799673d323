# cmake -DPYTHON=python3 -DDIST=dist -DWORK_DIR=build/wheel-check -P tests/check_wheel.cmake
#
# The release's wheel as a user without a compiler gets it: installed with
# pip into a fresh virtual environment, then the package's test suite run
# from this tree with nothing but that environment on the PATH (no cc, c++,
# cmake), against the installed package.
foreach(var IN ITEMS PYTHON DIST WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_wheel.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(GLOB wheels "${DIST}/tevrind-*manylinux*_x86_64.whl")
list(LENGTH wheels n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "check_wheel: want one manylinux wheel in ${DIST}, found [${wheels}]")
endif()

include("${source}/cmake/tevrind_run.cmake")

set(venv "${WORK_DIR}/venv")
file(REMOVE_RECURSE "${venv}")
tevrind_run(COMMAND "${PYTHON}" -m venv "${venv}")
tevrind_run(COMMAND "${venv}/bin/python" -m pip install --quiet "${wheels}[test]")

set(bare "${CMAKE_COMMAND}" -E env --unset=PYTHONPATH "PATH=${venv}/bin")
foreach(tool IN ITEMS cc c++ gcc g++ clang cmake)
  execute_process(COMMAND ${bare} "${venv}/bin/python" -c
                          "import shutil, sys; sys.exit(shutil.which('${tool}') is not None)"
                  RESULT_VARIABLE absent)
  if(NOT absent EQUAL 0)
    message(FATAL_ERROR "check_wheel: ${tool} is on the PATH of the check")
  endif()
endforeach()
tevrind_run(COMMAND ${bare} "${venv}/bin/python" -c
    "import pathlib, sys, tevrind; p = pathlib.Path(tevrind.__file__).resolve(); \
sys.exit(0 if pathlib.Path(sys.prefix).resolve() in p.parents else f'tevrind from {p}')")
# From the source tree, whose tests/python and tests/data the suite reads; the
# package is not importable from there (it lives in python/).
tevrind_run(WORKING_DIRECTORY "${source}"
            COMMAND ${bare} "${venv}/bin/python" -m pytest -q -p no:cacheprovider tests/python)
message(STATUS "check_wheel: ${wheels} passes the tests without a compiler")
