# Benchmarks of the hot paths; speed is measured here, never asserted in a test.
find_package(benchmark QUIET)
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
if(benchmark_FOUND AND BENCH_SOURCES)
  add_executable(halvex_bench ${BENCH_SOURCES})
  # Every bench/*.cpp only registers benchmarks; the library supplies main().
  target_link_libraries(halvex_bench PRIVATE halvex_core PkgConfig::HTTPLIB benchmark::benchmark benchmark::benchmark_main)
  if(TARGET tarnvel_core)
    target_link_libraries(halvex_bench PRIVATE tarnvel_core)
  endif()
  target_compile_definitions(halvex_bench PRIVATE
    HALVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" HALVEX_BUILD_DIR="${CMAKE_BINARY_DIR}"
    HALVEX_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  if(HALVEX_SANITIZE)
    # Under the sanitizers the benches are only built, so that they keep building: their own code
    # is not optimised, as the tests' is not (the code they call keeps the build's optimisation),
    # which takes two fifths of the compile time.
    target_compile_options(halvex_bench PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1> -O0)
  endif()
endif()
