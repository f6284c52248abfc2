# Run after a test program is built (see corvane_test): lists the program's
# test cases and writes a CTest file with one test per test suite, which runs
# the suite's cases in one process (--gtest_filter=Suite.*). A process per
# suite rather than per case: a test program's start (the standard library's
# install, a sanitizer's own start and leak check at exit) costs as much as
# most cases, and the cases of a suite share their fixture anyway.
#
# Variables: PROGRAM, OUT, PREFIX (before each suite's name), LABELS, TIMEOUT (per case), LOCK,
# WORKDIR, EMULATOR (the command the cases run through, may be empty).
# Every case, whatever GTEST_FILTER the environment holds.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests --gtest_filter=*
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${rc}):\n${listing}\n${errors}")
endif()

# A suite's line is "Suite." (a typed suite adds "  # TypeParam = ..."),
# each of its cases follows on a line of its own, indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
  elseif(suite AND line MATCHES "^  [^ #]")
    math(EXPR cases_${suite} "${cases_${suite}} + 1")
  endif()
endforeach()

set(text "")
set(any OFF)
foreach(suite IN LISTS suites)
  if(cases_${suite} EQUAL 0)
    continue()
  endif()
  # Each case keeps its own time: the suite gets the sum, at most 20 minutes.
  math(EXPR timeout "${TIMEOUT} * ${cases_${suite}}")
  if(timeout GREATER 1200)
    set(timeout 1200)
  endif()
  set(command "")
  foreach(part IN LISTS EMULATOR)
    string(APPEND command " [==[${part}]==]")
  endforeach()
  string(APPEND text "add_test([==[${PREFIX}${suite}]==]${command} [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(APPEND text "set_tests_properties([==[${PREFIX}${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
    "LABELS [==[${LABELS}]==] TIMEOUT ${timeout}")
  if(LOCK)
    string(APPEND text " RESOURCE_LOCK [==[${LOCK}]==]")
  endif()
  string(APPEND text ")\n")
  set(any ON)
endforeach()
# A test program without a case is a build gone wrong, not a program to skip.
if(NOT any)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} lists no test case:\n${listing}\n${errors}")
endif()
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
