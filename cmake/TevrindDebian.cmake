# The Debian packages, as a distribution lays them out: libtevrind1 (the
# library), libtevrind-oxygen1 (the oxygen library: one shared library per
# run-time package, named after its SONAME) and libtevrind-dev (the
# development files of both), the library, CMake and
# pkg-config files in the multiarch folder (lib/x86_64-linux-gnu, say), and in
# share/doc/<package> of each a copyright file in Debian's machine-readable
# format and the changelog.  The run-time package registers the library with
# ldconfig by a trigger and carries shlibs and symbols files, from which
# packages built against it get their dependency on it.

set(deb_libdir lib)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(deb_libdir "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(deb_runtime "libtevrind${PROJECT_VERSION_MAJOR}")
set(deb_oxygen_runtime "libtevrind-oxygen${PROJECT_VERSION_MAJOR}")
set(deb_dev libtevrind-dev)
set(deb_dir "${PROJECT_BINARY_DIR}/debian")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/cmake/debian/changelog"
  "${PROJECT_SOURCE_DIR}/cmake/debian/symbols" "${PROJECT_SOURCE_DIR}/cmake/tevrind.map"
  "${PROJECT_SOURCE_DIR}/cmake/debian/oxygen/symbols" "${PROJECT_SOURCE_DIR}/cmake/tevrind_oxygen.map")

# The changelog: its latest entry is this release's.
set(changelog "${PROJECT_SOURCE_DIR}/cmake/debian/changelog")
file(STRINGS "${changelog}" latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^tevrind \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${changelog}: the latest entry is '${latest}', not one for "
                      "version ${PROJECT_VERSION}: add an entry for this release at the top")
endif()
find_program(TEVRIND_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY "${deb_dir}")
# -n: no name or time stamp in the header, so that the file is the same bits
# from every build.
execute_process(COMMAND "${TEVRIND_GZIP}" -9nc "${changelog}"
  OUTPUT_FILE "${deb_dir}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)

# The copyright file, from LICENSE: its notice, and its text indented, with
# "." for a blank line.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the licence text")
endif()
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " text "${text}")
file(WRITE "${deb_dir}/copyright" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tevrind
Upstream-Contact: ${TEVRIND_PACKAGE_MAINTAINER}

Files: *
Copyright: ${holder}
License: Expat
 ${text}
")

# Control files of the run-time packages: each library's shlibs, symbols
# and ldconfig trigger, in a folder of its own (the files' names are fixed).
# The symbols file names every exported function with the version that
# introduced it; it must list exactly the functions of the ELF symbol map.
foreach(lib IN ITEMS tevrind tevrind_oxygen)
  if(lib STREQUAL "tevrind")
    set(package "${deb_runtime}")
    set(control_dir "${deb_dir}")
    set(symbols_file "${PROJECT_SOURCE_DIR}/cmake/debian/symbols")
  else()
    set(package "${deb_oxygen_runtime}")
    set(control_dir "${deb_dir}/oxygen")
    set(symbols_file "${PROJECT_SOURCE_DIR}/cmake/debian/oxygen/symbols")
  endif()
  file(MAKE_DIRECTORY "${control_dir}")
  file(WRITE "${control_dir}/shlibs"
    "lib${lib} ${PROJECT_VERSION_MAJOR} ${package} (>= ${PROJECT_VERSION})\n")
  file(WRITE "${control_dir}/triggers" "activate-noawait ldconfig\n")
  file(READ "${PROJECT_SOURCE_DIR}/cmake/${lib}.map" map)
  file(READ "${symbols_file}" symbols)
  string(REGEX MATCHALL "\n[ \t]+[A-Za-z_][A-Za-z0-9_]*;" exports "${map}")
  string(REGEX MATCHALL "\n [A-Za-z_][A-Za-z0-9_]*@" listed "${symbols}")
  foreach(list IN ITEMS exports listed)
    list(TRANSFORM ${list} REPLACE "[ \t\n;@]" "")
    list(REMOVE_ITEM ${list} "")
    list(SORT ${list})
  endforeach()
  if(NOT exports STREQUAL listed)
    message(FATAL_ERROR "${symbols_file} lists [${listed}], lib${lib} exports [${exports}]: "
                        "add each new function with the version that introduces it")
  endif()
  set(control_${lib} "${control_dir}/shlibs;${symbols_file};${control_dir}/triggers")
endforeach()

tevrind_install_layout(NAME debian EXCLUDE_FROM_ALL
  LIBDIR "${deb_libdir}" CMAKE_DIR "${deb_libdir}/cmake/tevrind"
  RUNTIME DebRuntime OXYGEN_RUNTIME DebOxygenRuntime DEVELOPMENT DebDevelopment
  RUNTIME_DOCS README.md "${deb_dir}/copyright" "${deb_dir}/changelog.gz"
  RUNTIME_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/${deb_runtime}"
  DEVELOPMENT_DOCS "${deb_dir}/copyright" "${deb_dir}/changelog.gz"
  DEVELOPMENT_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/${deb_dev}"
  LICENSE_FILE "${CMAKE_INSTALL_DATADIR}/doc/${deb_dev}/copyright")
install(FILES README.md "${deb_dir}/copyright" "${deb_dir}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${deb_oxygen_runtime}"
  COMPONENT DebOxygenRuntime EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TEVRIND_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_DEBRUNTIME_PACKAGE_NAME "${deb_runtime}")
set(CPACK_DEBIAN_DEBRUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEBRUNTIME_PACKAGE_CONTROL_EXTRA "${control_tevrind}")
set(CPACK_COMPONENT_DEBRUNTIME_DESCRIPTION "${tevrind_about}

This package contains the shared library.")
set(CPACK_DEBIAN_DEBOXYGENRUNTIME_PACKAGE_NAME "${deb_oxygen_runtime}")
set(CPACK_DEBIAN_DEBOXYGENRUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEBOXYGENRUNTIME_PACKAGE_CONTROL_EXTRA "${control_tevrind_oxygen}")
set(CPACK_COMPONENT_DEBOXYGENRUNTIME_DESCRIPTION "${tevrind_about}

This package contains the oxygen library, libtevrind_oxygen: concentration
and % air saturation from oxygen partial pressure and back, after the SCOR
WG 142 recommendation.")
set(CPACK_DEBIAN_DEBDEVELOPMENT_PACKAGE_NAME "${deb_dev}")
set(CPACK_DEBIAN_DEBDEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEBDEVELOPMENT_PACKAGE_DEPENDS
    "${deb_runtime} (= ${PROJECT_VERSION}), ${deb_oxygen_runtime} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEBDEVELOPMENT_DESCRIPTION "${tevrind_about}

This package contains the development files: the C and C++ headers, the
CMake package and pkg-config files.")
# CPack's own dpkg-shlibdeps call would also add maintainer scripts that run
# ldconfig, which the trigger replaces: the run-time package's dependencies
# are found when cpack runs (TevrindCPackOptions.cmake.in).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps reads this machine's package database; name the one dependency.
  set(CPACK_DEBIAN_DEBRUNTIME_PACKAGE_DEPENDS "libc6")
  set(CPACK_DEBIAN_DEBOXYGENRUNTIME_PACKAGE_DEPENDS "libc6")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
else()
  set(deb_library "$<TARGET_FILE:tevrind>")
  set(deb_oxygen_library "$<TARGET_FILE:tevrind_oxygen>")
endif()
