# Read by cpack (CPACK_PROJECT_CONFIG_FILE): the package's dependencies, as dpkg-shlibdeps
# finds them for the program and for the probe that links the libraries the program loads at
# their first use, read together so that each package is named once, with the highest version
# either needs.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(_binary IN LISTS VEXA_DEB_BINARIES)
    if(NOT EXISTS "${_binary}")
      message(FATAL_ERROR "${_binary} is not built; build the tree before packing it")
    endif()
  endforeach()
  set(_work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
  file(MAKE_DIRECTORY "${_work}/debian")
  file(WRITE "${_work}/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps -O ${VEXA_DEB_BINARIES} WORKING_DIRECTORY "${_work}"
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps could not read the program and its probe: ${_err}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" _deps "${_out}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_deps}")
endif()
