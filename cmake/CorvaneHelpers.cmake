# corvane_glob(VAR dir...) : the .cpp files of the given folders (not recursive).
function(corvane_glob var)
  set(all)
  foreach(d ${ARGN})
    file(GLOB f CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND all ${f})
  endforeach()
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# corvane_glob_tree(VAR dir...) : the .cpp and .c files of the given folders
# and every folder below them.
function(corvane_glob_tree var)
  set(all)
  foreach(d ${ARGN})
    file(GLOB_RECURSE f CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND all ${f})
  endforeach()
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# corvane_test(NAME name LABEL label [LOCK resource] SOURCES ... LIBS ...)
# One GoogleTest executable; every test case becomes a CTest test with the
# label (and the resource lock, for tests that bind fixed ports).
include(GoogleTest)
function(corvane_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} corvane_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()
