# Run by the install (install(SCRIPT)): the systemd units name the program where this install
# puts it (--prefix, or cpack's /usr), so each is written straight into its place; two
# installs of one tree at once never share a file.
set(VEXA_INSTALL_BINDIR "${CMAKE_INSTALL_PREFIX}/${VEXA_BINDIR}")
foreach(_unit "system:vexa-relayon.service.in" "user:vexa-relayon-user.service.in")
  string(REPLACE ":" ";" _parts "${_unit}")
  list(GET _parts 0 _kind)
  list(GET _parts 1 _source)
  set(_dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/${_kind}/vexa-relayon.service")
  message(STATUS "Installing: ${_dest}")
  configure_file("${VEXA_DIST_DIR}/systemd/${_source}" "${_dest}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_dest}")
endforeach()
