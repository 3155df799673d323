cmake_minimum_required(VERSION 3.25)
# Builds the release archives of a configured build tree and checks that each
# holds what a user needs:
#   cmake -DCPACK=cpack -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=1.0.0
#         -DPLATFORM=linux|windows [-DDPKG_DEB=dpkg-deb -DDEB_LIBDIR=lib/<triplet>]
#         [-DLINTIAN=lintian] [-DPKG_CONFIG=pkg-config] -P check_packages.cmake

# Runs a command, its stdout into `output`; a failure stops the check.
macro(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
endmacro()

# Every file of HAS is under dir; none of LACKS is.
function(expect_files what dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HAS;LACKS")
  foreach(f IN LISTS arg_HAS)
    # A namelink in a development package points into the run-time one.
    if(NOT EXISTS "${dir}/${f}" AND NOT IS_SYMLINK "${dir}/${f}")
      file(GLOB_RECURSE present RELATIVE "${dir}" "${dir}/*")
      message(FATAL_ERROR "${what} lacks ${f}; it holds:\n  ${present}")
    endif()
  endforeach()
  foreach(f IN LISTS arg_LACKS)
    if(EXISTS "${dir}/${f}" OR IS_SYMLINK "${dir}/${f}")
      message(FATAL_ERROR "${what} holds ${f}, which belongs elsewhere")
    endif()
  endforeach()
  message(STATUS "${what}: holds [${arg_HAS}]")
endfunction()

# The pkg-config file in pc_dir points into the tree it was unpacked in.
function(expect_pkg_config what pc_dir)
  if(NOT PKG_CONFIG)
    return()
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
  foreach(check IN ITEMS "tevrind|includedir|tevrind.h" "tevrind|libdir|libtevrind.so"
                         "tevrind_oxygen|includedir|tevrind_oxygen.h"
                         "tevrind_oxygen|libdir|libtevrind_oxygen.so")
    string(REPLACE "|" ";" check "${check}")
    list(GET check 0 package)
    list(GET check 1 variable)
    list(GET check 2 file)
    run("${PKG_CONFIG}" --variable=${variable} ${package})
    string(STRIP "${output}" dir)
    if(NOT EXISTS "${dir}/${file}" AND NOT IS_SYMLINK "${dir}/${file}")
      message(FATAL_ERROR "${what}: pkg-config's ${variable} of ${package}, ${dir}, has no ${file}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(packages "${WORK_DIR}/packages")
run("${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}"
    -D "CPACK_OUTPUT_FILE_PREFIX=${packages}")

set(development_files
  include/tevrind.h include/tevrind.hpp include/tevrind_oxygen.h
  lib/cmake/tevrind/tevrindConfig.cmake lib/cmake/tevrind/tevrindConfigVersion.cmake
  lib/cmake/tevrind/tevrindTargets.cmake lib/pkgconfig/tevrind.pc lib/pkgconfig/tevrind_oxygen.pc)

if(PLATFORM STREQUAL "windows")
  set(name "tevrind-${VERSION}-win64")
  set(archive "${packages}/${name}.zip")
  if(NOT EXISTS "${archive}")
    message(FATAL_ERROR "no ${archive}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${WORK_DIR}/unpacked")
  expect_files("${name}.zip" "${WORK_DIR}/unpacked/${name}"
    HAS bin/tevrind.dll lib/libtevrind.dll.a lib/tevrind.def
        bin/tevrind_oxygen.dll lib/libtevrind_oxygen.dll.a lib/tevrind_oxygen.def
        README.md LICENSE ${development_files})
  return()
endif()

# The archive: one tree with everything.
file(GLOB archive "${packages}/tevrind-${VERSION}-*.tar.gz")
if(NOT archive)
  message(FATAL_ERROR "no tar.gz in ${packages}")
endif()
get_filename_component(name "${archive}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${name}")
file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${WORK_DIR}/unpacked")
set(tree "${WORK_DIR}/unpacked/${top}")
expect_files("${name}" "${tree}"
  HAS lib/libtevrind.so.${VERSION} lib/libtevrind.so.1 lib/libtevrind.so
      lib/libtevrind_oxygen.so.${VERSION} lib/libtevrind_oxygen.so.1 lib/libtevrind_oxygen.so
      share/doc/tevrind/README.md share/doc/tevrind/LICENSE ${development_files})
expect_pkg_config("${name}" "${tree}/lib/pkgconfig")

# The Debian packages: each library, and their development files apart.
if(NOT DPKG_DEB)
  return()
endif()
file(GLOB runtime_deb "${packages}/libtevrind1_${VERSION}_*.deb")
file(GLOB oxygen_deb "${packages}/libtevrind-oxygen1_${VERSION}_*.deb")
file(GLOB dev_deb "${packages}/libtevrind-dev_${VERSION}_*.deb")
if(NOT runtime_deb OR NOT oxygen_deb OR NOT dev_deb)
  message(FATAL_ERROR "expected libtevrind1, libtevrind-oxygen1 and libtevrind-dev packages in ${packages}")
endif()
foreach(deb IN ITEMS "${runtime_deb}" "${oxygen_deb}" "${dev_deb}")
  get_filename_component(deb_name "${deb}" NAME)
  foreach(field IN ITEMS Package Version Architecture Maintainer Section Description Depends)
    run("${DPKG_DEB}" --field "${deb}" ${field})
    string(STRIP "${output}" value)
    if(value STREQUAL "")
      message(FATAL_ERROR "${deb_name} has no ${field} field")
    endif()
    set(${field} "${value}")
  endforeach()
  if(NOT Version STREQUAL VERSION OR NOT deb_name MATCHES "^${Package}_")
    message(FATAL_ERROR "${deb_name}: package ${Package} version ${Version}")
  endif()
  if(Package STREQUAL "libtevrind-dev" AND NOT (Depends MATCHES "libtevrind1 \\(= ${VERSION}\\)"
                                                AND Depends MATCHES "libtevrind-oxygen1 \\(= ${VERSION}\\)"))
    message(FATAL_ERROR "libtevrind-dev depends on '${Depends}', not on libtevrind1 and "
                        "libtevrind-oxygen1 of its version")
  endif()
  if(Package MATCHES "^libtevrind(-oxygen)?1$" AND NOT Depends MATCHES "libc6")
    message(FATAL_ERROR "libtevrind1 depends on '${Depends}', not on libc6")
  endif()
  run("${DPKG_DEB}" -x "${deb}" "${WORK_DIR}/${Package}")
endforeach()
# Laid out as Debian has them: the library in the multiarch folder, and in
# each package's documentation folder its copyright file and changelog.
set(usr "${WORK_DIR}/libtevrind1/usr")
expect_files("libtevrind1" "${usr}"
  HAS ${DEB_LIBDIR}/libtevrind.so.${VERSION} ${DEB_LIBDIR}/libtevrind.so.1
      share/doc/libtevrind1/copyright share/doc/libtevrind1/changelog.gz
      share/doc/libtevrind1/README.md
  LACKS include/tevrind.h ${DEB_LIBDIR}/libtevrind.so lib/libtevrind.so.1
        ${DEB_LIBDIR}/libtevrind_oxygen.so.1)
set(usr "${WORK_DIR}/libtevrind-oxygen1/usr")
expect_files("libtevrind-oxygen1" "${usr}"
  HAS ${DEB_LIBDIR}/libtevrind_oxygen.so.${VERSION} ${DEB_LIBDIR}/libtevrind_oxygen.so.1
      share/doc/libtevrind-oxygen1/copyright share/doc/libtevrind-oxygen1/changelog.gz
  LACKS include/tevrind_oxygen.h ${DEB_LIBDIR}/libtevrind_oxygen.so ${DEB_LIBDIR}/libtevrind.so.1)
set(usr "${WORK_DIR}/libtevrind-dev/usr")
set(deb_development_files ${development_files})
list(TRANSFORM deb_development_files REPLACE "^lib/" "${DEB_LIBDIR}/")
expect_files("libtevrind-dev" "${usr}"
  HAS ${DEB_LIBDIR}/libtevrind.so ${DEB_LIBDIR}/libtevrind_oxygen.so ${deb_development_files}
      share/doc/libtevrind-dev/copyright share/doc/libtevrind-dev/changelog.gz
  LACKS ${DEB_LIBDIR}/libtevrind.so.${VERSION} lib/pkgconfig/tevrind.pc)
# The namelinks point into the run-time packages: unpack all into one tree.
run("${DPKG_DEB}" -x "${runtime_deb}" "${WORK_DIR}/libtevrind-dev")
run("${DPKG_DEB}" -x "${oxygen_deb}" "${WORK_DIR}/libtevrind-dev")
expect_pkg_config("libtevrind-dev" "${usr}/${DEB_LIBDIR}/pkgconfig")

# Debian's own checker: no error and no warning.
if(NOT LINTIAN)
  message(STATUS "lintian not found: the Debian packages are not checked against Debian policy")
  return()
endif()
execute_process(COMMAND "${LINTIAN}" --fail-on error,warning "${runtime_deb}" "${oxygen_deb}" "${dev_deb}"
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian finds fault with the Debian packages:\n${output}${errors}")
endif()
message(STATUS "lintian: no error or warning in libtevrind1, libtevrind-oxygen1 and libtevrind-dev\n${output}")
