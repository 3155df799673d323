# tevrind._core, the extension module of the Python package: the formulas as
# NumPy ufuncs over the array kernels.  Built by `pip install .`
# (scikit-build-core), which installs it beside the package's Python files.

find_package(Python 3.11 REQUIRED COMPONENTS Interpreter Development.Module)
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c "import numpy; print(numpy.get_include())"
  OUTPUT_VARIABLE numpy_include OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE numpy_found)
if(NOT numpy_found EQUAL 0)
  message(FATAL_ERROR "The Python extension needs NumPy's headers: "
                      "no numpy for ${Python_EXECUTABLE}")
endif()

python_add_library(_core MODULE WITH_SOABI src/python_module.cpp)
target_include_directories(_core PRIVATE "${numpy_include}")
target_link_libraries(_core PRIVATE tevrind_kernels)
set_target_properties(_core PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
tevrind_warnings(_core)
tevrind_strict_fp(_core)
if(NOT MSVC)
  target_compile_options(_core PRIVATE -fno-math-errno)
endif()
install(TARGETS _core LIBRARY DESTINATION tevrind RUNTIME DESTINATION tevrind)
