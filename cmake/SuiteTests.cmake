# Run after a test program is linked (cmake -P): lists its GoogleTest suites
# and writes CTEST_FILE with one CTest test per suite, which runs every case
# of that suite in one process (--gtest_filter=<suite>.*). A failing case is
# named in the test's output by GoogleTest's "[  FAILED  ]" lines.
# Variables: PROGRAM (name), EXECUTABLE, CTEST_FILE, WORKING_DIRECTORY,
# ENVIRONMENT (list of VAR=value), RESOURCES (CTest's PROCESSORS of each
# test), TIMEOUT (seconds for the listing).
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND env ${ENVIRONMENT} ${EXECUTABLE} --gtest_list_tests
                WORKING_DIRECTORY ${WORKING_DIRECTORY}
                TIMEOUT ${TIMEOUT}
                RESULT_VARIABLE result
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE ${CTEST_FILE})
  message(FATAL_ERROR "${PROGRAM}: listing its tests failed (${result}):\n${listing}\n${errors}")
endif()

# A suite is a line without leading blanks ("Suite." or "Prefix/Suite.  # TypeParam = ...");
# its cases follow indented. A suite whose cases are all disabled runs none.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)" AND suite AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_"
         AND NOT suite MATCHES "(^|/)DISABLED_")
    list(APPEND suites "${suite}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

set(quoted_env)
foreach(variable IN LISTS ENVIRONMENT)
  string(APPEND quoted_env " [==[${variable}]==]")
endforeach()
set(resources "")
if(RESOURCES)
  set(resources " PROCESSORS ${RESOURCES}")
endif()
set(content "")
foreach(suite IN LISTS suites)
  set(name "${PROGRAM}:${suite}")
  string(APPEND content
    "add_test([==[${name}]==] env${quoted_env} [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
    " LABELS [==[${PROGRAM}]==]${resources})\n")
endforeach()
file(WRITE ${CTEST_FILE} "${content}")
