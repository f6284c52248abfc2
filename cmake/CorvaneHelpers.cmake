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

# corvane_test(NAME name LABEL label [THREADS] [KERNEL_ALONE] [OWN_NAMES] [LOCK resource] [PREFIX p] SOURCES ... LIBS ...)
# One GoogleTest executable; every test case becomes a CTest test with the label.
# Each program starts with the standard library installed into the kernel;
# KERNEL_ALONE programs link no standard-library target and install their own.
# PREFIX goes before each case's name (a program that runs another's cases).
# THREADS marks tests that run threads or processes: they also get the label
# "threads", and the target corvane_thread_tests builds them (the
# ThreadSanitizer pass builds only that target and runs `ctest -L threads`).
# LOCK gives every case a resource lock (fixed_ports for tests that bind
# fixed ports); the fixed_ports cases also run through CORVANE_OWN_NETWORK,
# a loopback network of their own where the system gives one.
# Host names never reach the machine's name server: every program answers
# them itself; OWN_NAMES programs run through CORVANE_OWN_NAME_SERVER, a
# network of their own whose name server is the test's own.
include(GoogleTest)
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
endfunction()
function(corvane_test)
  cmake_parse_arguments(T "THREADS;KERNEL_ALONE;OWN_NAMES" "NAME;LABEL;TIMEOUT;LOCK;PREFIX" "SOURCES;LIBS" ${ARGN})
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
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  # GoogleTest's discovery runs the cases through the target's emulator.
  if(T_OWN_NAMES)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${CORVANE_OWN_NAME_SERVER})
  elseif(T_LOCK STREQUAL "fixed_ports")
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${CORVANE_OWN_NETWORK})
  endif()
  if(T_THREADS)
    add_dependencies(corvane_thread_tests ${T_NAME})
  endif()
  if(T_LABEL STREQUAL "unit")
    add_dependencies(corvane_unit_tests ${T_NAME})
  endif()
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_PREFIX}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${lock}
    DISCOVERY_TIMEOUT 60)
  if(T_THREADS)
    # The discovered tests get their second label once CTest has read them
    # (the discovery's own properties cannot carry a list).
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_threads_label.cmake)
    file(WRITE ${label_file}
      "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABEL};threads\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  endif()
endfunction()
