# Runs the script that makes a test program's suites into CTest tests
# (SCRIPT, cmake/CorvaneTestSuites.cmake) as a build does, into DIR:
# - with GTEST_FILTER in the environment (left from debugging a case), every
#   suite of PROGRAM still becomes a test;
# - a program that lists no case (/bin/true) fails, instead of leaving a
#   program without tests.
# Run with: cmake -D SCRIPT=... -D PROGRAM=... -D DIR=... -P check_listing.cmake
cmake_minimum_required(VERSION 3.25)
set(failures 0)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests --gtest_filter=* OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
string(REGEX MATCHALL "\n[^ #\n][^ \n]*\\.[^\n]*\n  [^ #]" suites "\n${listing}")
list(LENGTH suites want)
if(NOT rc EQUAL 0 OR want EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}) or lists no suite")
endif()

set(out "${DIR}/listing_check_suites.cmake")
file(REMOVE "${out}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env GTEST_FILTER=NoSuchSuite.* ${CMAKE_COMMAND} -D PROGRAM=${PROGRAM}
  -D OUT=${out} -D PREFIX=p. -D LABELS=unit -D TIMEOUT=60 -D WORKDIR=${DIR} -D EMULATOR= -P ${SCRIPT}
  RESULT_VARIABLE rc)
set(got 0)
if(EXISTS "${out}")
  file(STRINGS "${out}" tests REGEX "^add_test")
  list(LENGTH tests got)
endif()
if(NOT rc EQUAL 0 OR NOT got EQUAL want)
  message(SEND_ERROR "with GTEST_FILTER set, ${got} tests of ${want} suites (exit ${rc})")
  math(EXPR failures "${failures} + 1")
endif()

file(REMOVE "${out}")
execute_process(COMMAND ${CMAKE_COMMAND} -D PROGRAM=/bin/true -D OUT=${out} -D PREFIX=p. -D LABELS=unit
  -D TIMEOUT=60 -D WORKDIR=${DIR} -D EMULATOR= -P ${SCRIPT} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0 OR EXISTS "${out}")
  message(SEND_ERROR "a program that lists no case passed (exit ${rc})")
  math(EXPR failures "${failures} + 1")
endif()
file(REMOVE "${out}")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} faults")
endif()
message(STATUS "${want} suites of ${PROGRAM} listed whatever the environment; a program without cases fails")
