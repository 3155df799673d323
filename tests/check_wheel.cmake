# cmake [-DPYTHON=python3] [-DQUICK_PYTHONS=python3.11|python3.12|python3.13]
#       -DDIST=dist -DWORK_DIR=build/wheel-check -P tests/check_wheel.cmake
#
# The release's wheels as a user without a compiler gets them: each installed
# with pip into a fresh virtual environment of its Python, with that
# environment and the system's programs on the PATH but no compiler, linker or
# build system.  With PYTHON, the package's whole test suite runs from this
# tree against the installed package; with each of QUICK_PYTHONS, the shipped
# sample is converted by the installed command and a quick part of the suite
# (the formulas' bits, the command, its CSV paths with their threads, and the
# sensor file) runs.  CI checks every wheel the quick way: the whole suite has
# run on the same sources in the default preset, and what a wheel alone can
# break (its link, its runtime at the interpreter's exit, its data files, the
# command) is in the quick part.
foreach(var IN ITEMS DIST WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_wheel.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
# Absolute: the PATH of the check names them, and the tests run commands in
# folders of their own.
get_filename_component(WORK_DIR "${WORK_DIR}" ABSOLUTE)
get_filename_component(DIST "${DIST}" ABSOLUTE)
string(REPLACE "|" ";" QUICK_PYTHONS "${QUICK_PYTHONS}")
if(NOT PYTHON AND NOT QUICK_PYTHONS)
  message(FATAL_ERROR "check_wheel.cmake needs -DPYTHON=... or -DQUICK_PYTHONS=...")
endif()
if(NOT DEFINED ENV{PIP_CONSTRAINT})
  set(ENV{PIP_CONSTRAINT} "${source}/constraints.txt")
endif()

include("${source}/cmake/tevrind_run.cmake")

# The system's programs without the build tools: every program on the PATH
# linked into one folder, but for compilers, linkers and build systems.
set(tools "${WORK_DIR}/tools")
file(REMOVE_RECURSE "${tools}")
file(MAKE_DIRECTORY "${tools}")
set(build_tool "^(cc|c\\+\\+|cpp|gcc|g\\+\\+|clang|clang\\+\\+|c89|c99|tcc|ld|as|make|gmake|ninja|cmake|ctest|cpack|mkoctfile|R)([-.][0-9.]+)?$|^.*-(gcc|g\\+\\+|cc|c\\+\\+|cpp|ld|as)(-[0-9.]+)?$|^ld\\.")
string(REPLACE ":" ";" system_path "$ENV{PATH}")
foreach(dir IN LISTS system_path)
  # (not "[", which a CMake list cannot hold)
  file(GLOB programs LIST_DIRECTORIES false "${dir}/[a-zA-Z0-9_]*")
  foreach(program IN LISTS programs)
    get_filename_component(name "${program}" NAME)
    if(NOT name MATCHES "${build_tool}" AND NOT EXISTS "${tools}/${name}")
      file(CREATE_LINK "${program}" "${tools}/${name}" RESULT linked SYMBOLIC)
    endif()
  endforeach()
endforeach()

# check_wheel(PYTHON FULL|QUICK): the wheel of that Python's tag, in a fresh
# virtual environment of it.
function(check_wheel python mode)
  execute_process(COMMAND "${python}" -c "import sys; print('cp%d%d' % sys.version_info[:2])"
                  OUTPUT_VARIABLE tag OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_wheel: ${python} does not run")
  endif()
  file(GLOB wheel "${DIST}/tevrind-*-${tag}-${tag}-*manylinux*_x86_64.whl")
  list(LENGTH wheel n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "check_wheel: want one manylinux ${tag} wheel in ${DIST}, found [${wheel}]")
  endif()
  set(venv "${WORK_DIR}/venv-${tag}")
  file(REMOVE_RECURSE "${venv}")
  tevrind_run(COMMAND "${python}" -m venv "${venv}")
  if(mode STREQUAL "FULL")
    tevrind_run(COMMAND "${venv}/bin/python" -m pip install --quiet "${wheel}[test]")
  else()
    tevrind_run(COMMAND "${venv}/bin/python" -m pip install --quiet "${wheel}" pytest)
  endif()
  set(bare "${CMAKE_COMMAND}" -E env --unset=PYTHONPATH "PATH=${venv}/bin:${tools}")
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
  # The shipped sample, converted by the installed command.
  set(converted "${WORK_DIR}/readings_sal_${tag}.csv")
  file(REMOVE "${converted}")
  tevrind_run(COMMAND ${bare} tevrind convert "${source}/examples/readings_sal.csv"
                      --sensor "${source}/examples/sensor.json" -o "${converted}")
  file(STRINGS "${converted}" rows)
  list(LENGTH rows n)
  if(n LESS 2 OR NOT rows MATCHES "pO2,O2_umolL,O2_sat")
    message(FATAL_ERROR "check_wheel: ${tag}: the sample converted to [${rows}]")
  endif()
  # From the source tree, whose tests/python and tests/data the suite reads;
  # the package is not importable from there (it lives in python/).
  set(tests tests/python)
  if(mode STREQUAL "QUICK")
    set(tests tests/python/test_ufuncs.py tests/python/test_formulas.py tests/python/test_cli.py
              tests/python/test_convert_fast.py tests/python/test_sensor.py)
  endif()
  tevrind_run(WORKING_DIRECTORY "${source}"
              COMMAND ${bare} "${venv}/bin/python" -m pytest -q -p no:cacheprovider ${tests})
  message(STATUS "check_wheel: ${wheel} passes the tests without a compiler")
endfunction()

if(PYTHON)
  check_wheel("${PYTHON}" FULL)
endif()
foreach(python IN LISTS QUICK_PYTHONS)
  check_wheel("${python}" QUICK)
endforeach()
