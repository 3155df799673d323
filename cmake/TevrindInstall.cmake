# Install rules and release archives.
#
# The same files in two layouts:
# - for `cmake --install` and the archives, components Runtime (the shared
#   libraries, what a host needs to run) and Development (headers, namelink or
#   import library, CMake and pkg-config files, the
#   module-definition file on Windows), with the library in
#   CMAKE_INSTALL_LIBDIR (lib/);
# - for the Debian packages only, components DebRuntime and DebDevelopment,
#   which a plain install leaves out: the library, its CMake and pkg-config
#   files in the multiarch folder lib/<triplet>, and in each package's
#   share/doc/<package> the copyright file and changelog that Debian wants.

include(CMakePackageConfigHelpers)

set(TEVRIND_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/tevrind" CACHE STRING
    "Where the CMake package files go, relative to the prefix")

write_basic_package_version_file("${PROJECT_BINARY_DIR}/tevrindConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
if(UNIX AND NOT APPLE)
  set(TEVRIND_PC_LIBS_PRIVATE "-lm")
endif()

# tevrind_install_layout(NAME name LIBDIR dir CMAKE_DIR dir RUNTIME component
#                        DEVELOPMENT component RUNTIME_DOCS files... DEVELOPMENT_DOCS files...
#                        RUNTIME_DOCDIR dir DEVELOPMENT_DOCDIR dir LICENSE_FILE path
#                        [EXCLUDE_FROM_ALL])
# Installs the library and its development files with the library in LIBDIR.
# LICENSE_FILE is where the licence ends up, relative to the prefix: the CMake
# package names it, for hosts that ship the notice with the library.
function(tevrind_install_layout)
  cmake_parse_arguments(PARSE_ARGV 0 arg "EXCLUDE_FROM_ALL"
    "NAME;LIBDIR;CMAKE_DIR;RUNTIME;OXYGEN_RUNTIME;DEVELOPMENT;RUNTIME_DOCDIR;DEVELOPMENT_DOCDIR;LICENSE_FILE"
    "RUNTIME_DOCS;DEVELOPMENT_DOCS")
  set(exclude "")
  if(arg_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  if(NOT arg_OXYGEN_RUNTIME)
    set(arg_OXYGEN_RUNTIME ${arg_RUNTIME})
  endif()
  set(rt COMPONENT ${arg_RUNTIME} ${exclude})
  set(dev COMPONENT ${arg_DEVELOPMENT} ${exclude})
  set(out "${PROJECT_BINARY_DIR}/install-${arg_NAME}")

  # The two libraries, each in its own run-time component where the layout
  # asks for it (Debian: one package per shared library); one export set, so
  # that one find_package(tevrind) gives both targets.
  foreach(lib IN ITEMS tevrind tevrind_oxygen)
    set(lib_rt ${rt})
    if(lib STREQUAL "tevrind_oxygen")
      set(lib_rt COMPONENT ${arg_OXYGEN_RUNTIME} ${exclude})
    endif()
    install(TARGETS ${lib} EXPORT tevrindTargets-${arg_NAME}
      RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" ${lib_rt}
      LIBRARY DESTINATION "${arg_LIBDIR}" ${lib_rt} NAMELINK_COMPONENT ${arg_DEVELOPMENT}
      ARCHIVE DESTINATION "${arg_LIBDIR}" ${dev}
      INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  endforeach()
  install(FILES include/tevrind.h include/tevrind.hpp include/tevrind_oxygen.h
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" ${dev})
  install(FILES ${arg_RUNTIME_DOCS} DESTINATION "${arg_RUNTIME_DOCDIR}" ${rt})
  if(arg_DEVELOPMENT_DOCS)
    install(FILES ${arg_DEVELOPMENT_DOCS} DESTINATION "${arg_DEVELOPMENT_DOCDIR}" ${dev})
  endif()

  # CMake: find_package(tevrind 1 CONFIG REQUIRED) -> tevrind::tevrind and
  # tevrind::tevrind_oxygen.
  install(EXPORT tevrindTargets-${arg_NAME} FILE tevrindTargets.cmake NAMESPACE tevrind::
    DESTINATION "${arg_CMAKE_DIR}" ${dev})
  set(TEVRIND_LICENSE_FILE "${arg_LICENSE_FILE}")
  configure_package_config_file(cmake/tevrindConfig.cmake.in "${out}/tevrindConfig.cmake"
    INSTALL_DESTINATION "${arg_CMAKE_DIR}" PATH_VARS TEVRIND_LICENSE_FILE)
  install(FILES "${out}/tevrindConfig.cmake" "${PROJECT_BINARY_DIR}/tevrindConfigVersion.cmake"
    DESTINATION "${arg_CMAKE_DIR}" ${dev})

  # pkg-config, with paths relative to the .pc file: right for any prefix the
  # tree is installed or unpacked under.  (An absolute libdir, as some
  # distributions' builds set, is taken as it is.)
  set(pc_dir "${arg_LIBDIR}/pkgconfig")
  if(IS_ABSOLUTE "${arg_LIBDIR}")
    set(TEVRIND_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    string(REGEX REPLACE "[^/]+" ".." up "${pc_dir}")
    set(TEVRIND_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  set(TEVRIND_PC_LIBDIR "${arg_LIBDIR}")
  set(TEVRIND_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  foreach(kind IN ITEMS LIBDIR INCLUDEDIR)
    if(NOT IS_ABSOLUTE "${TEVRIND_PC_${kind}}")
      set(TEVRIND_PC_${kind} "\${prefix}/${TEVRIND_PC_${kind}}")
    endif()
  endforeach()
  # One .pc file per library: tevrind, tevrind_oxygen.
  foreach(pc IN ITEMS tevrind tevrind_oxygen)
    configure_file(cmake/${pc}.pc.in "${out}/${pc}.pc" @ONLY)
    install(FILES "${out}/${pc}.pc" DESTINATION "${pc_dir}" ${dev})
  endforeach()
endfunction()

if(WIN32)
  install(FILES cmake/tevrind.def cmake/tevrind_oxygen.def
    DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
  set(docdir .)
else()
  set(docdir "${CMAKE_INSTALL_DOCDIR}")
endif()
tevrind_install_layout(NAME plain LIBDIR "${CMAKE_INSTALL_LIBDIR}" CMAKE_DIR "${TEVRIND_CMAKE_DIR}"
  RUNTIME Runtime DEVELOPMENT Development
  RUNTIME_DOCS README.md LICENSE RUNTIME_DOCDIR "${docdir}" LICENSE_FILE "${docdir}/LICENSE")

# --- Release archives: cpack in the build folder ----------------------------

set(CPACK_PACKAGE_NAME tevrind)
set(CPACK_PACKAGE_VENDOR "tevrind developers")
# The Debian packages' synopsis; their descriptions follow it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "oxygen partial pressure from luminescence lifetime")
set(tevrind_about "tevrind turns the decay time of a luminescence-quenching oxygen
sensor, with its temperature, into an oxygen partial pressure under a
two-site Stern-Volmer model, and calibrates the sensor's quenching constant
from one known point. Its results are the same bits on every platform.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_GENERATOR TGZ DEB)
endif()
# Archives hold everything in one tree; the Debian packages are split the
# Debian way, into the run-time library and its development files.  Which
# components a generator takes is chosen when cpack runs it.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/TevrindCPackOptions.cmake")
set(TEVRIND_PACKAGE_MAINTAINER "tevrind developers <tevrind@users.noreply.example>"
    CACHE STRING "Maintainer named in the Debian packages")
set(deb_library "")
set(deb_oxygen_library "")
if("DEB" IN_LIST CPACK_GENERATOR)
  include(TevrindDebian)
endif()
configure_file(cmake/TevrindCPackOptions.cmake.in "${PROJECT_BINARY_DIR}/TevrindCPackOptions.cmake.in" @ONLY)
# The library's path is only known at generation time.
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/TevrindCPackOptions.cmake"
  INPUT "${PROJECT_BINARY_DIR}/TevrindCPackOptions.cmake.in")
include(CPack)
