# Read by cpack (CPACK_PROJECT_CONFIG_FILE): the packages of the libraries the program loads at
# their first use, as dpkg-shlibdeps finds them for the probe that links them, join the
# dependencies shlibdeps finds for the program itself.
if(CPACK_GENERATOR STREQUAL "DEB" AND EXISTS "${VEXA_DEPS_PROBE}")
  set(_work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/deps-probe")
  file(MAKE_DIRECTORY "${_work}/debian")
  file(WRITE "${_work}/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps -O "${VEXA_DEPS_PROBE}" WORKING_DIRECTORY "${_work}"
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps could not read the probe of the lazily loaded libraries: ${_err}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" _deps "${_out}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_deps}")
endif()
