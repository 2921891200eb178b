# The sanitizer builds (scripts/check-races.sh builds the ThreadSanitizer one) run the same
# tests several times slower: they get a longer per-test limit.
if(HALVEX_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  set(HALVEX_TEST_TIMEOUT 480)
else()
  set(HALVEX_TEST_TIMEOUT 240)
endif()

# Unit and integration tests: every tests/<area>/*.cpp is compiled into one GoogleTest
# program per side (the application and the sidecar); every tests/peers/*.cpp becomes a
# small peer program (fake sidecar, fake servers) that the tests start for real.
find_package(GTest REQUIRED)
include(GoogleTest)

# Test programs and peers carry line tables only: enough for every backtrace and sanitizer
# report, and their full debug information cost about half again their compile time.
set(HALVEX_TEST_COMPILE_OPTIONS $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
# The tests' and peers' own code is not optimised; the code under test keeps the build's own
# optimisation. Optimising the test code costs a third more compile time at -O1, nearly twice as
# much in the sanitizer build, for tests that spend their time in the code under test or waiting
# on their peers.
list(APPEND HALVEX_TEST_COMPILE_OPTIONS -O0)
if(HALVEX_SANITIZE)
  # The test code's own globals (its many string literals above all) are not given guard zones:
  # registering them cost a quarter of each test process's start. The code under test keeps them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND HALVEX_TEST_COMPILE_OPTIONS --param=asan-globals=0)
  else()
    list(APPEND HALVEX_TEST_COMPILE_OPTIONS "SHELL:-mllvm -asan-globals=0")
  endif()
endif()
set(HALVEX_TEST_LINK_OPTIONS LINKER:--as-needed)

set(HALVEX_TEST_DEFS
  HALVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  HALVEX_BUILD_DIR="${CMAKE_BINARY_DIR}"
  HALVEX_PEERS_DIR="${CMAKE_BINARY_DIR}/peers"
  HALVEX_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")

# The precompiled header of the test programs and peers (cmake/halvex_folder.cmake): the
# libraries' headers and GoogleTest, built with the test code's flags.
if(HALVEX_PCH)
  halvex_precompiled_header(halvex_test_pch ${HALVEX_PCH_HEADERS} <future> <gtest/gtest.h>)
  target_link_libraries(halvex_test_pch PRIVATE GTest::gtest)
  target_compile_definitions(halvex_test_pch PRIVATE ${HALVEX_TEST_DEFS})
  target_compile_options(halvex_test_pch PRIVATE ${HALVEX_TEST_COMPILE_OPTIONS})
endif()

file(GLOB PEER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/peers/*.cpp)
set(HALVEX_PEER_TARGETS "")
foreach(src ${PEER_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(peer_${name} ${src})
  target_link_libraries(peer_${name} PRIVATE halvex_core)
  halvex_use_pch(peer_${name} halvex_test_pch)
  target_compile_definitions(peer_${name} PRIVATE ${HALVEX_TEST_DEFS})
  target_compile_options(peer_${name} PRIVATE ${HALVEX_TEST_COMPILE_OPTIONS})
  target_link_options(peer_${name} PRIVATE ${HALVEX_TEST_LINK_OPTIONS})
  set_target_properties(peer_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/peers
    OUTPUT_NAME ${name})
  list(APPEND HALVEX_PEER_TARGETS peer_${name})
endforeach()

# A stand-in for NVIDIA's management library: build/peers/nvml/libnvidia-ml.so.1, loaded by
# path (or through LD_LIBRARY_PATH) by the tests.
add_library(peer_nvml_stub SHARED ${CMAKE_SOURCE_DIR}/tests/peers/nvml_stub/nvml_stub.cpp)
set_target_properties(peer_nvml_stub PROPERTIES OUTPUT_NAME nvidia-ml PREFIX lib SUFFIX ".so.1" NO_SONAME ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/peers/nvml)
# The library it stands in for is C and carries no C++ function types; the stub's functions
# carry none either, so that clang's check of calls through function pointers (part of its
# undefined-behaviour sanitizer) treats them as the real library's.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(peer_nvml_stub PRIVATE -fno-sanitize=function)
endif()
list(APPEND HALVEX_PEER_TARGETS peer_nvml_stub)

# A stand-in for the hardware-monitoring library: build/peers/sensors/libsensors.so.5, which a
# program started with LD_LIBRARY_PATH=build/peers/sensors loads instead of the machine's.
add_library(peer_sensors_stub SHARED ${CMAKE_SOURCE_DIR}/tests/peers/sensors_stub/sensors_stub.cpp)
target_include_directories(peer_sensors_stub PRIVATE ${SENSORS_INCLUDE})
set_target_properties(peer_sensors_stub PROPERTIES OUTPUT_NAME sensors PREFIX lib SUFFIX ".so.5" NO_SONAME ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/peers/sensors)
list(APPEND HALVEX_PEER_TARGETS peer_sensors_stub)
# Every peer, for what runs them without the test programs (the page tests).
add_custom_target(halvex_peers)
add_dependencies(halvex_peers ${HALVEX_PEER_TARGETS})

file(GLOB_RECURSE HALVEX_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
list(FILTER HALVEX_TEST_SOURCES EXCLUDE REGEX ".*/tests/(peers|page|fixtures|sidecar)/.*")
# The tests that open a real GTK window with the web view get a program of their own, so that
# the processes of all the other tests do not load the toolkit and the web engine at each start.
# Both run in the private world of tests/platform/test_process_world.cpp.
set(HALVEX_WINDOW_TEST_SOURCES ${HALVEX_TEST_SOURCES})
list(FILTER HALVEX_WINDOW_TEST_SOURCES INCLUDE REGEX
  ".*/tests/(shell/window_host_test|platform/test_process_world|platform/race_reports)\\.cpp$")
list(FILTER HALVEX_TEST_SOURCES EXCLUDE REGEX ".*/tests/shell/window_host_test\\.cpp$")
# The race check (scripts/check-races.sh) runs the tests of some files only: it builds those and
# the files without tests that they share, named relative to tests/ in HALVEX_TEST_FILES. Empty
# (the default): every test file.
set(HALVEX_TEST_FILES "" CACHE STRING "The test files to build, relative to tests/ (empty: all)")
function(halvex_keep_named_test_files var)
  if(NOT HALVEX_TEST_FILES)
    return()
  endif()
  set(kept "")
  foreach(src IN LISTS ${var})
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR}/tests ${src})
    if(name IN_LIST HALVEX_TEST_FILES)
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()
halvex_keep_named_test_files(HALVEX_TEST_SOURCES)
halvex_keep_named_test_files(HALVEX_WINDOW_TEST_SOURCES)
if(HALVEX_TEST_SOURCES)
  add_executable(halvex_tests ${HALVEX_TEST_SOURCES})
  target_link_libraries(halvex_tests PRIVATE halvex_core PkgConfig::HTTPLIB GTest::gtest_main GTest::gmock)
  halvex_use_pch(halvex_tests halvex_test_pch)
  target_compile_definitions(halvex_tests PRIVATE ${HALVEX_TEST_DEFS})
  target_compile_options(halvex_tests PRIVATE ${HALVEX_TEST_COMPILE_OPTIONS})
  target_link_options(halvex_tests PRIVATE ${HALVEX_TEST_LINK_OPTIONS})
  if(HALVEX_PEER_TARGETS)
    add_dependencies(halvex_tests ${HALVEX_PEER_TARGETS})
  endif()
  if(TARGET Tarnvel)
    add_dependencies(halvex_tests Tarnvel)
  endif()
  add_dependencies(halvex_tests halvex)
  gtest_discover_tests(halvex_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${HALVEX_TEST_TIMEOUT})
  # The hermetic check proves itself: probes that reach a watched port or program, run the
  # service manager or end a sentinel must fail it, and a quiet probe must pass it.
  add_test(NAME HermeticCheck.SelfTest
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-hermetic.sh --self-test ${CMAKE_BINARY_DIR})
  set_tests_properties(HermeticCheck.SelfTest PROPERTIES TIMEOUT ${HALVEX_TEST_TIMEOUT})
  # In the race check's build (scripts/check-races.sh) the race check proves itself the same way:
  # probe programs with a data race must fail the test that started them, a quiet one must pass.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    add_test(NAME RaceCheck.SelfTest COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-races.sh --self-test ${CMAKE_BINARY_DIR})
    set_tests_properties(RaceCheck.SelfTest PROPERTIES TIMEOUT ${HALVEX_TEST_TIMEOUT})
  endif()
endif()
if(HALVEX_WINDOW_TEST_SOURCES)
  add_executable(halvex_window_tests ${HALVEX_WINDOW_TEST_SOURCES})
  target_link_libraries(halvex_window_tests PRIVATE halvex_core GTest::gtest_main GTest::gmock)
  halvex_use_pch(halvex_window_tests halvex_test_pch)
  target_compile_definitions(halvex_window_tests PRIVATE ${HALVEX_TEST_DEFS})
  target_compile_options(halvex_window_tests PRIVATE ${HALVEX_TEST_COMPILE_OPTIONS})
  # Its display is kept by a peer (tests/shell/private_display.hpp).
  add_dependencies(halvex_window_tests peer_display_keeper)
  # Each of these boots the whole dashboard in a software-rendered web view; many at once only
  # starve each other, so each holds one of two locks, handed out in cmake/slow_tests.cmake.
  gtest_discover_tests(halvex_window_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${HALVEX_TEST_TIMEOUT})
endif()

file(GLOB_RECURSE TARNVEL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sidecar/*.cpp)
# The race reports of the sidecar processes its tests start fail those tests, as in the other programs.
list(APPEND TARNVEL_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/platform/race_reports.cpp)
halvex_keep_named_test_files(TARNVEL_TEST_SOURCES)
if(TARNVEL_TEST_SOURCES AND TARGET tarnvel_core)
  add_executable(tarnvel_tests ${TARNVEL_TEST_SOURCES})
  target_link_libraries(tarnvel_tests PRIVATE tarnvel_core PkgConfig::HTTPLIB GTest::gtest_main GTest::gmock)
  halvex_use_pch(tarnvel_tests halvex_test_pch)
  target_compile_definitions(tarnvel_tests PRIVATE ${HALVEX_TEST_DEFS})
  target_compile_options(tarnvel_tests PRIVATE ${HALVEX_TEST_COMPILE_OPTIONS})
  if(TARGET Tarnvel)
    add_dependencies(tarnvel_tests Tarnvel)
  endif()
  gtest_discover_tests(tarnvel_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${HALVEX_TEST_TIMEOUT})
endif()

# After the discovered lists: the run-time hints for the slow tests.
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_SOURCE_DIR}/cmake/slow_tests.cmake)
