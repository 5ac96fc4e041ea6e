# What `cmake --install` puts under the prefix, and the Debian package that
# CPack makes of it (Linux), or the DLL's files (Windows):
#
#   include/orvane/orvane.h
#   lib/libOrvane.so.1.0.0, libOrvane.so.1, libOrvane.so (and OrvaneSim alike)
#   lib/cmake/Orvane/         find_package(Orvane): Orvane::Orvane, Orvane::OrvaneSim
#   lib/pkgconfig/            orvane.pc, orvane-sim.pc
#   bin/orvane, bin/orvane-exporter, bin/orvane-mkdrive
#   share/man/man1/           orvane.1.gz, orvane-exporter.1.gz, orvane-mkdrive.1.gz
#   lib/systemd/system/       orvane-exporter.service, orvane-textfile.service and .timer
#   share/orvane/prometheus/  the alert rules, the recording rules and their tests
#   share/orvane/grafana/     the fleet dashboard
#   share/doc/orvane/         copyright (machine-readable), changelog.gz
#   share/orvane/examples/    drives/N/... (orvane --simulate), descriptions/*.txt
#   lib/python3/dist-packages/orvane/   the Python module
#
# Windows: bin/Orvane.dll, lib/Orvane.lib, lib/Orvane.def and the header;
# bin/OrvaneSim.dll, lib/OrvaneSim.lib, bin/orvane.exe and
# share/orvane/examples/drives; the 64-bit build puts its files under x64/
# instead (ORVANE_INSTALL_ARCH).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVANE_ABI_VERSION 1)
set(ORVANE_LIBRARY_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})

# ORVANE_INSTALL_ARCH: x64/ for the 64-bit DLL (cmake/OrvaneWindows.cmake).
if(NOT DEFINED ORVANE_INSTALL_ARCH)
  set(ORVANE_INSTALL_ARCH "")
endif()
set(orvane_bindir "${ORVANE_INSTALL_ARCH}${CMAKE_INSTALL_BINDIR}")
set(orvane_libdir "${ORVANE_INSTALL_ARCH}${CMAKE_INSTALL_LIBDIR}")
set(orvane_cmakedir "${orvane_libdir}/cmake/Orvane")

set(orvane_libraries Orvane)
if(NOT WIN32)
  list(APPEND orvane_libraries OrvaneSim)
  # SONAME libOrvane.so.1 -> libOrvane.so.1.0.0.
  set_target_properties(Orvane OrvaneSim PROPERTIES
    VERSION ${ORVANE_LIBRARY_VERSION} SOVERSION ${ORVANE_ABI_VERSION})
endif()
foreach(lib IN LISTS orvane_libraries)
  target_include_directories(${lib} INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
endforeach()

install(FILES include/orvane/orvane.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/orvane"
  COMPONENT Development)
install(TARGETS ${orvane_libraries} EXPORT OrvaneTargets
  RUNTIME DESTINATION "${orvane_bindir}" COMPONENT Runtime
  LIBRARY DESTINATION "${orvane_libdir}" COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION "${orvane_libdir}" COMPONENT Development)
install(EXPORT OrvaneTargets NAMESPACE Orvane:: DESTINATION "${orvane_cmakedir}"
  COMPONENT Development)
configure_package_config_file(cmake/OrvaneConfig.cmake.in
  "${CMAKE_BINARY_DIR}/package/OrvaneConfig.cmake" INSTALL_DESTINATION "${orvane_cmakedir}")
write_basic_package_version_file("${CMAKE_BINARY_DIR}/package/OrvaneConfigVersion.cmake"
  VERSION ${ORVANE_LIBRARY_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/package/OrvaneConfig.cmake"
              "${CMAKE_BINARY_DIR}/package/OrvaneConfigVersion.cmake"
  DESTINATION "${orvane_cmakedir}" COMPONENT Development)

if(WIN32)
  install(FILES "${ORVANE_EXPORTS_DIR}/Orvane.def" DESTINATION "${orvane_libdir}"
    COMPONENT Development)
  # What a Windows host's developer tests with: OrvaneSim.dll (the same
  # exports over virtual drives) and its import library, orvane.exe, and the
  # example drives, where the installed orvane.exe --simulate looks for them
  # (bin/../share/orvane/examples/drives).
  install(TARGETS OrvaneSim
    RUNTIME DESTINATION "${orvane_bindir}" COMPONENT Runtime
    ARCHIVE DESTINATION "${orvane_libdir}" COMPONENT Development)
  install(TARGETS orvane RUNTIME DESTINATION "${orvane_bindir}" COMPONENT Runtime)
  install(DIRECTORY "${ORVANE_EXAMPLE_DRIVES}/"
    DESTINATION "${ORVANE_INSTALL_ARCH}${CMAKE_INSTALL_DATADIR}/orvane/examples/drives"
    COMPONENT Runtime FILES_MATCHING PATTERN "*.bin" PATTERN "faults" PATTERN "volumes")
  return()
endif()

# pkg-config: orvane (libOrvane.so) and orvane-sim (libOrvaneSim.so), with
# the prefix found from the .pc file's own folder.
file(RELATIVE_PATH ORVANE_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
foreach(pc IN ITEMS "orvane;Orvane;the SSD health library (SG_IO / SAT)"
                    "orvane-sim;OrvaneSim;the SSD health library over virtual drives")
  list(GET pc 0 ORVANE_PC_NAME)
  list(GET pc 1 ORVANE_PC_LIBRARY)
  list(GET pc 2 ORVANE_PC_DESCRIPTION)
  configure_file(cmake/orvane.pc.in "${CMAKE_BINARY_DIR}/package/${ORVANE_PC_NAME}.pc" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/package/${ORVANE_PC_NAME}.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT Development)
endforeach()

install(TARGETS orvane orvane-exporter orvane-mkdrive RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  COMPONENT Runtime)

find_program(ORVANE_GZIP gzip REQUIRED)

# The systemd units (disabled until the administrator enables them), the
# alert and recording rules for the Prometheus server with their unit tests,
# the Grafana dashboard, and the package's documents.
install(FILES packaging/orvane-exporter.service packaging/orvane-textfile.service
  packaging/orvane-textfile.timer DESTINATION "lib/systemd/system" COMPONENT Runtime)
install(FILES packaging/prometheus/orvane.rules.yml packaging/prometheus/orvane.recording.yml
  packaging/prometheus/orvane.rules.test.yml DESTINATION "${CMAKE_INSTALL_DATADIR}/orvane/prometheus"
  COMPONENT Runtime)
install(FILES packaging/grafana/orvane-fleet.json DESTINATION "${CMAKE_INSTALL_DATADIR}/orvane/grafana"
  COMPONENT Runtime)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/package/changelog.gz"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/package"
  COMMAND "${ORVANE_GZIP}" -9nc "${PROJECT_SOURCE_DIR}/packaging/changelog" > "${CMAKE_BINARY_DIR}/package/changelog.gz"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog" VERBATIM)
add_custom_target(orvane_package_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/package/changelog.gz")
install(FILES packaging/copyright "${CMAKE_BINARY_DIR}/package/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/orvane" COMPONENT Runtime)
# What lintian would say of the package that is as intended, each with its
# reason.
install(FILES packaging/lintian-overrides DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
  RENAME orvane COMPONENT Runtime)

# Man pages, compressed as Debian keeps them.
foreach(page orvane.1 orvane-exporter.1 orvane-mkdrive.1)
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/man/${page}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND "${ORVANE_GZIP}" -9nc "${PROJECT_SOURCE_DIR}/man/${page}" > "${CMAKE_BINARY_DIR}/man/${page}.gz"
    DEPENDS "${PROJECT_SOURCE_DIR}/man/${page}" VERBATIM)
  list(APPEND orvane_man_pages "${CMAKE_BINARY_DIR}/man/${page}.gz")
endforeach()
add_custom_target(orvane_man_pages ALL DEPENDS ${orvane_man_pages})
install(FILES ${orvane_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT Runtime)

# The example drives, where an installed orvane --simulate looks for them
# (bin/../share/orvane/examples/drives), and their descriptions.
# Only what orvane-mkdrive writes, whatever else a run left in the folder.
install(DIRECTORY "${ORVANE_EXAMPLE_DRIVES}/" DESTINATION "${CMAKE_INSTALL_DATADIR}/orvane/examples/drives"
  COMPONENT Runtime FILES_MATCHING PATTERN "*.bin" PATTERN "faults" PATTERN "volumes")
file(GLOB orvane_example_descriptions "${PROJECT_SOURCE_DIR}/examples/drives/*.txt")
install(FILES ${orvane_example_descriptions}
  DESTINATION "${CMAKE_INSTALL_DATADIR}/orvane/examples/descriptions" COMPONENT Runtime)

# The Python module, where Debian's python3 finds it under /usr.
set(ORVANE_INSTALL_PYTHONDIR "${CMAKE_INSTALL_LIBDIR}/python3/dist-packages" CACHE STRING
  "Folder under the prefix for the Python module orvane")
install(DIRECTORY python/orvane DESTINATION "${ORVANE_INSTALL_PYTHONDIR}" COMPONENT Runtime
  PATTERN __pycache__ EXCLUDE)

# The Debian package: `cpack -G DEB` in the build folder makes
# orvane_1.0.0_amd64.deb of everything above, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${ORVANE_LIBRARY_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SSD health library and its command-line host")
set(CPACK_PACKAGE_DESCRIPTION "Orvane reports the identity, SMART counters, health verdict, wear,
remaining lifetime and workload of SATA SSDs through ATA pass-through
(SG_IO / SAT). The package holds libOrvane.so, libOrvaneSim.so (virtual
drives), the C header, the CMake and pkg-config files, the orvane,
orvane-exporter and orvane-mkdrive programs, their man pages, example
virtual drives and the Python module orvane. orvane-exporter serves the
drives' metrics to Prometheus; systemd units run it, or write the metrics
for node_exporter's textfile collector every 5 minutes (both disabled
until enabled); the alert and recording rules are in
/usr/share/orvane/prometheus, a Grafana dashboard of a fleet of machines
in /usr/share/orvane/grafana.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane developers <orvane@orvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")  # for the Python module
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The ldconfig trigger and the systemd reload, in place of CPack's
# maintainer scripts that call ldconfig.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/deb/triggers"
  "${PROJECT_SOURCE_DIR}/packaging/deb/postinst" "${PROJECT_SOURCE_DIR}/packaging/deb/postrm")
include(CPack)
