# One static library per layer: every .cpp in the layer's folder belongs to it, so a new
# module needs no edit here.
function(vexa_layer name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  add_library(vexa_${name} STATIC ${_srcs})
  target_include_directories(vexa_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  target_link_libraries(vexa_${name} PUBLIC ${ARGN})
endfunction()

# Every tests/<layer>/<name>_test.cpp becomes one test program linked with its layer (and the
# layers named after it, for tests that stand on a layer beside their own).
# The test main (tests/support) pins the time zone and locale. A file that holds the line "// ctest-label: tsan" also runs in the ThreadSanitizer build.
function(vexa_layer_tests layer)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_target ${layer}_${_n})
    file(STRINGS ${_t} _labels REGEX "^// ctest-label: ")
    list(TRANSFORM _labels REPLACE "^// ctest-label: " "")
    if(VEXA_TSAN AND NOT "tsan" IN_LIST _labels)
      continue()
    endif()
    # gtest_discover_tests keeps one label only: the layer, or "tsan" in the TSan build.
    set(_label ${layer})
    if(VEXA_TSAN)
      set(_label tsan)
    endif()
    add_executable(${_target} ${_t})
    vexa_link_layers(${_target} ${layer} ${ARGN} testsupport)
    target_link_libraries(${_target} PRIVATE GTest::gmock)
    gtest_discover_tests(${_target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS ${_label}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# Links a test, fuzz or bench program with the layers it names (and "testsupport"). In a tree
# with VEXA_SHARED_TESTS every layer above the platform comes from the one shared library
# vexa_layers; the platform's own programs stay static, as they call the stand-ins that forward
# to lazily loaded libraries, which that library keeps hidden.
function(vexa_link_layers target)
  set(_libs)
  set(_shared OFF)
  foreach(_l ${ARGN})
    if(VEXA_SHARED_TESTS AND NOT _l STREQUAL "platform" AND NOT _l STREQUAL "testsupport")
      set(_shared ON)
    endif()
  endforeach()
  foreach(_l ${ARGN})
    if(_l STREQUAL "testsupport")
      if(_shared)
        list(APPEND _libs vexa_testsupport_so)
      else()
        list(APPEND _libs vexa_testsupport)
      endif()
    elseif(_shared)
      list(APPEND _libs vexa_layers)
    else()
      list(APPEND _libs vexa_${_l})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _libs)
  target_link_libraries(${target} PRIVATE ${_libs})
endfunction()
