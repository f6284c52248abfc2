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

# corvane_test(NAME name LABEL label [THREADS] [KERNEL_ALONE] [OWN_NAMES] [LOCK resource] SOURCES ... LIBS ...)
# One GoogleTest executable; every test suite becomes a CTest test with the
# label, running the suite's cases in one process, named after the program
# and the suite (name.Suite): CTest gives a name's properties to every test
# of that name, and programs may have suites of one name.
# Each program starts with the standard library installed into the kernel;
# KERNEL_ALONE programs link no standard-library target and install their own.
# THREADS marks tests that run threads or processes: they also get the label
# "threads", and the target corvane_thread_tests builds them (the
# ThreadSanitizer pass builds only that target and runs `ctest -L threads`).
# LOCK gives every case a resource lock (fixed_ports for tests that bind
# fixed ports); the fixed_ports cases also run through CORVANE_OWN_NETWORK,
# a loopback network of their own where the system gives one.
# Host names never reach the machine's name server: every program answers
# them itself; OWN_NAMES programs run through CORVANE_OWN_NAME_SERVER, a
# network of their own whose name server is the test's own.
set(CORVANE_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CorvaneTestSuites.cmake)
set(CORVANE_OWN_NETWORK ${CMAKE_SOURCE_DIR}/tests/support/own_network.sh)
set(CORVANE_OWN_NAME_SERVER ${CMAKE_SOURCE_DIR}/tests/support/own_name_server.sh)
if(NOT TARGET corvane_thread_tests)
  add_custom_target(corvane_thread_tests)
endif()
# The target corvane_unit_tests builds the programs of the "unit" label (the
# AddressSanitizer pass builds only that target and runs `ctest -L unit`).
if(NOT TARGET corvane_unit_tests)
  add_custom_target(corvane_unit_tests)
endif()

# corvane_test_options(target) : what every test program's own sources are
# compiled with: GoogleTest's header comes precompiled (corvane_test_pch in
# tests/CMakeLists.txt), and without optimization, in every build type: the
# code under test comes from the libraries, built as the tree says, while the
# tests' own code is compiled for each tree and run once, so optimizing it
# costs far more than it saves.
function(corvane_test_options target)
  if(TARGET corvane_test_pch AND NOT target STREQUAL "corvane_test_pch")
    target_precompile_headers(${target} REUSE_FROM corvane_test_pch)
  endif()
  target_compile_options(${target} PRIVATE -O0)
  # A program's own sources are compiled together, eight to a unit, so that
  # each unit reads GoogleTest's and the project's headers once: test files
  # keep their file-local names apart for this.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # In a tree that also builds the fuzz targets, the fuzzers' coverage is of
  # the libraries: the tests' own code needs none.
  if(CORVANE_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  # Test sources shared by several programs (an object library) are compiled
  # as the programs' own are, code for an executable, so that the
  # precompiled header serves them too.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "OBJECT_LIBRARY")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
endfunction()
function(corvane_test)
  cmake_parse_arguments(T "THREADS;KERNEL_ALONE;OWN_NAMES" "NAME;LABEL;TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  corvane_test_options(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} corvane_test_support corvane_no_outside_names GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_KERNEL_ALONE)
    target_link_libraries(${T_NAME} PRIVATE corvane_std_installed)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The cases run through a command of their own where the program needs one.
  set(emulator)
  if(T_OWN_NAMES)
    set(emulator ${CORVANE_OWN_NAME_SERVER})
  elseif(T_LOCK STREQUAL "fixed_ports")
    set(emulator ${CORVANE_OWN_NETWORK})
  endif()
  if(T_THREADS)
    add_dependencies(corvane_thread_tests ${T_NAME})
    set(labels "${T_LABEL};threads")
  else()
    set(labels "${T_LABEL}")
  endif()
  if(T_LABEL STREQUAL "unit")
    add_dependencies(corvane_unit_tests ${T_NAME})
  endif()
  # One CTest test per test suite, written once the program is built
  # (cmake/CorvaneTestSuites.cmake); a program not built shows as a failing
  # test of its own name, with the program's labels, so that a pass of a
  # label in a tree that did not build it fails instead of running nothing.
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_suites.cmake)
  add_custom_command(TARGET ${T_NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${T_NAME}> -D OUT=${suites_file} -D PREFIX=${T_NAME}.
      "-D LABELS=${labels}" -D TIMEOUT=${T_TIMEOUT} -D LOCK=${T_LOCK} -D WORKDIR=${CMAKE_BINARY_DIR}/tests
      "-D EMULATOR=${emulator}" -P ${CORVANE_TEST_SUITES_SCRIPT}
    BYPRODUCTS ${suites_file}
    VERBATIM)
  # A change to the script lists the program's suites again.
  set_property(TARGET ${T_NAME} APPEND PROPERTY LINK_DEPENDS ${CORVANE_TEST_SUITES_SCRIPT})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${suites_file}\")\n  include(\"${suites_file}\")\nelse()\n"
    "  add_test(${T_NAME}_NOT_BUILT ${T_NAME}_NOT_BUILT)\n"
    "  set_tests_properties(${T_NAME}_NOT_BUILT PROPERTIES LABELS [==[${labels}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
