# One ctest entry per GoogleTest suite of a test program, rather than one per case: each case as a process
# of its own under the sanitizers cost far more than the cases themselves. A failing entry's output names
# the failing cases. The suites are listed from the built program (as gtest_discover_tests does), so
# parameterised and typed suites are found too.
#   torva_gtest_suites(TARGET [TIMEOUT seconds])
set(torva_gtest_list_script ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)

function(torva_gtest_suites target)
  cmake_parse_arguments(SUITES "" "TIMEOUT" "" ${ARGN})
  if(NOT SUITES_TIMEOUT)
    set(SUITES_TIMEOUT 300)
  endif()
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D TIMEOUT=${SUITES_TIMEOUT} -D OUT=${tests_file} -P ${torva_gtest_list_script}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${tests_file}\")\n  include(\"${tests_file}\")\nelse()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
