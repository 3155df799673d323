# The documentation site: `cmake --workflow --preset docs` builds it into
# <build>/html with every warning an error.
#
# Sphinx and its extensions (pyproject.toml's extra "docs") come from PyPI into
# a virtual environment of the build, with the package itself built from this
# tree, since the API reference, the command's help and the pictures are taken
# from the installed package.

find_package(Python 3.11 REQUIRED COMPONENTS Interpreter)
set(docs_venv "${PROJECT_BINARY_DIR}/venv")
set(docs_python "${docs_venv}/$<IF:$<BOOL:${WIN32}>,Scripts/python.exe,bin/python>")
add_custom_target(docs
  COMMAND "${CMAKE_COMMAND}" "-DPYTHON=${Python_EXECUTABLE}" "-DVENV=${docs_venv}"
          "-DSOURCE=${PROJECT_SOURCE_DIR}" -DEXTRAS=docs
          -P "${PROJECT_SOURCE_DIR}/cmake/python_venv.cmake"
  COMMAND "${docs_python}" -m sphinx -W --keep-going -q -b html
          -d "${PROJECT_BINARY_DIR}/doctrees" "${PROJECT_SOURCE_DIR}/docs"
          "${PROJECT_BINARY_DIR}/html"
  COMMAND "${CMAKE_COMMAND}" -E echo "Documentation: ${PROJECT_BINARY_DIR}/html/index.html"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  USES_TERMINAL
  VERBATIM)
