# What `cmake --install` lays out and what `cpack -G DEB` packs: the program, its resource
# file under share/vexa-relayon (the program looks there from its own folder), the desktop
# entry, icons, man page, the systemd units and the service's user.
include(GNUInstallDirs)

set(VEXA_PACKAGE_MAINTAINER "VEXA Relayon packagers <packaging@jvq.invalid>" CACHE STRING
    "The Debian package's Maintainer field")
set(_dist ${CMAKE_SOURCE_DIR}/dist)
set(_gen ${CMAKE_BINARY_DIR}/dist)
# The units name the program by its installed path, which only the install knows.
install(CODE "set(VEXA_DIST_DIR \"${_dist}\")\nset(VEXA_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallUnits.cmake)

# Debian keeps manual pages and changelogs compressed, without a time stamp in the header.
find_program(VEXA_GZIP gzip REQUIRED)
foreach(_f vexa-relayon.1 changelog)
  add_custom_command(OUTPUT ${_gen}/${_f}.gz
    COMMAND ${VEXA_GZIP} -9n -c ${_dist}/${_f} > ${_gen}/${_f}.gz
    DEPENDS ${_dist}/${_f} VERBATIM)
  list(APPEND _compressed ${_gen}/${_f}.gz)
endforeach()
add_custom_target(vexa_dist ALL DEPENDS ${_compressed})

install(TARGETS vexa-relayon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${CMAKE_BINARY_DIR}/VEXA Relayon.rsrc" DESTINATION ${CMAKE_INSTALL_DATADIR}/vexa-relayon)
install(FILES ${_dist}/vexa-relayon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_size 16 32 48 64 128 256)
  install(FILES ${_dist}/icons/vexa-relayon-${_size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME vexa-relayon.png)
endforeach()
install(FILES ${_dist}/icons/vexa-relayon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_gen}/vexa-relayon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_dist}/systemd/vexa-relayon.sysusers DESTINATION lib/sysusers.d RENAME vexa-relayon.conf)
install(FILES ${_dist}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vexa-relayon)
install(FILES ${_gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vexa-relayon RENAME changelog.Debian.gz)

# ---- the Debian package ----------------------------------------------------------------------
set(CPACK_PACKAGE_NAME vexa-relayon)
set(CPACK_PACKAGE_VENDOR JVQ)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VEXA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended ingest for a broadcast facility")
set(CPACK_PACKAGE_DESCRIPTION "VEXA Relayon watches drop folders, waits until each clip stops growing,
checks it against the folder's preset, copies, translates or wraps it into one
or two destinations, registers it with the playout and production servers,
and cleans up. It runs as a systemd service (vexa-relayon.service) or in a
desktop session.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEXA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_dist}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the program loads at their first use are not in its ELF header: dpkg-shlibdeps
# reads them from the probe that links them all (see src/CMakeLists.txt), with the program, at
# packing time (cmake/DebDepends.cmake); cpack's own shlibdeps would read the program alone.
set(VEXA_DEB_BINARIES "$<TARGET_FILE:vexa-relayon>;$<TARGET_FILE:vexa-deps-probe>")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackDebDepends.cmake
     CONTENT "set(VEXA_DEB_BINARIES \"${VEXA_DEB_BINARIES}\")\ninclude(\"${CMAKE_SOURCE_DIR}/cmake/DebDepends.cmake\")\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackDebDepends.cmake)
set(CPACK_GENERATOR DEB)
include(CPack)
