# Compiler and linker settings shared by the library and everything built
# around it.

# Warnings, on for every target of this project.
function(tevrind_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  endif()
endfunction()

# Plain double arithmetic: every operation rounded to double, in source order,
# in whatever rounding mode the host has set.
#
# Set on each target, so that it lands after CMAKE_<LANG>_FLAGS on the command
# line and wins over whatever a builder put there: no contraction of a*b+c
# into a fused multiply-add (which GCC does by default wherever the target
# has one: every aarch64, x86-64 with -march=native), no fast-math, and
# -frounding-math: without it Clang assumes round to nearest and rewrites
# x*y - (b - a)*z as x*y + (-z)*(b - a), the same value only when rounding to
# nearest.  (GCC keeps the written order either way; its code is the same
# with or without the flag.)  The link step gets the
# same treatment: a link line that ends up with -ffast-math, -Ofast or
# -funsafe-math-optimizations pulls in crtfastmath.o, whose start-up routine
# switches the whole host process to flushing subnormals to zero as soon as
# the library is loaded.
function(tevrind_strict_fp target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise)
  else()
    # In this order: Clang's -fno-fast-math after an explicit -ffp-contract
    # leaves it be, while the other way round it first restores "on" (and
    # warns about overriding the builder's "fast").
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math -frounding-math)
    target_link_options(${target} PRIVATE -fno-fast-math -fno-unsafe-math-optimizations)
    # -Ofast is an optimisation level; the driver only forgets it for a later
    # one.  It makes no difference to the link otherwise.
    set(builder_flags "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
    foreach(config IN ITEMS ${CMAKE_BUILD_TYPE} ${CMAKE_CONFIGURATION_TYPES})
      string(TOUPPER "${config}" config)
      string(APPEND builder_flags " ${CMAKE_CXX_FLAGS_${config}} ${CMAKE_C_FLAGS_${config}}")
    endforeach()
    if(builder_flags MATCHES "(^| )-Ofast( |$)")
      target_link_options(${target} PRIVATE -O3)
    endif()
  endif()
endfunction()

# A shared library with a C interface, as every one of this project's is
# built: tevrind_c_library(name SOURCES ... ) with cmake/<name>.map (the
# symbols an ELF build exports), cmake/<name>.def (a DLL's export table) and
# cmake/<name>.rc.in (its version resource) beside this file.
#
# The exported functions and nothing else; depends on libc and libm alone
# (g++ would otherwise record libstdc++ and libgcc_s as needed); no C++
# runtime, since the libraries are arithmetic and calls into libm.
function(tevrind_c_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  set(dir "${PROJECT_SOURCE_DIR}/cmake")
  add_library(${name} SHARED ${arg_SOURCES})
  add_library(tevrind::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  tevrind_warnings(${name})
  tevrind_strict_fp(${name})

  if(NOT MSVC)
    target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32 AND NOT APPLE)
    target_link_options(${name} PRIVATE
      "LINKER:--version-script=${dir}/${name}.map"
      "LINKER:--as-needed"
      "LINKER:--no-undefined"
      -static-libgcc)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${dir}/${name}.map")
  endif()
  if(UNIX AND NOT APPLE)
    target_link_libraries(${name} PRIVATE m)
  endif()
  include(CheckCXXSymbolExists)
  check_cxx_symbol_exists(__GLIBC__ features.h TEVRIND_GLIBC)
  if(TEVRIND_GLIBC AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # libc recorded as needed, which --as-needed would drop: the library does
    # call into it, though only through the compiler's start-up code for shared
    # objects, whose unload hook calls libc's __cxa_finalize by a weak reference
    # that --as-needed does not count.  A library names every library it takes
    # symbols from: the loader then binds that call to the versioned symbol
    # (__cxa_finalize@GLIBC_2.2.5), and packaging tools see the dependency.
    # By file name (glibc's libc.so.6, the same on every architecture), since
    # the driver's own later -lc, under --as-needed, would undo a plain -lc.
    target_link_libraries(${name} PRIVATE "-Wl,--push-state,--no-as-needed" "-l:libc.so.6" "-Wl,--pop-state")
  endif()
  if(WIN32)
    # <name>.dll, with the export table fixed by the module-definition file
    # (names and ordinals) and a version resource; import library
    # lib<name>.dll.a (MinGW) or <name>.lib (MSVC).
    enable_language(RC)
    configure_file("${dir}/${name}.rc.in" "${PROJECT_BINARY_DIR}/${name}.rc" @ONLY)
    target_sources(${name} PRIVATE "${dir}/${name}.def" "${PROJECT_BINARY_DIR}/${name}.rc")
    set_target_properties(${name} PROPERTIES PREFIX "")
    if(MINGW)
      # Everything the compiler's own runtime would bring is linked in, so
      # that the DLL imports KERNEL32 and the C runtime alone and loads on a
      # clean Windows with nothing beside it.
      target_link_options(${name} PRIVATE -static)
    endif()
  endif()
endfunction()
