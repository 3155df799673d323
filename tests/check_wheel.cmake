# cmake -DPYTHON=python3 -DDIST=dist -DWORK_DIR=build/wheel-check -P tests/check_wheel.cmake
#
# The release's wheel as a user without a compiler gets it: installed with
# pip into a fresh virtual environment, then the package's test suite run
# from this tree against the installed package, with that environment and the
# system's programs on the PATH but no compiler, linker or build system.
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
# From the source tree, whose tests/python and tests/data the suite reads; the
# package is not importable from there (it lives in python/).
tevrind_run(WORKING_DIRECTORY "${source}"
            COMMAND ${bare} "${venv}/bin/python" -m pytest -q -p no:cacheprovider tests/python)
message(STATUS "check_wheel: ${wheels} passes the tests without a compiler")
