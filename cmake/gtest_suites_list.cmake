# Run after a test program is built: writes OUT, one add_test per suite the program lists.
#   cmake -D PROGRAM=... -D WORKING_DIR=... -D TIMEOUT=... -D OUT=... -P gtest_suites_list.cmake
execute_process(COMMAND ${PROGRAM} --gtest_list_tests WORKING_DIRECTORY ${WORKING_DIR} TIMEOUT 60
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# A suite is skipped only when every case in it was: none passed and nothing failed after the skipped list.
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
# Suites start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."), cases are indented.
string(REGEX MATCHALL "\n[^ \n#][^ \n]*\\." suites "\n${listing}")
set(tests "")
foreach(suite IN LISTS suites)
  string(REGEX REPLACE "^\n(.*)\\.$" "\\1" suite "${suite}")
  string(APPEND tests
    "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
    " TIMEOUT ${TIMEOUT} SKIP_REGULAR_EXPRESSION [==[${all_skipped}]==])\n")
endforeach()
file(WRITE ${OUT} "${tests}")
