# libFuzzer targets, one per parser of outside input: fuzz/fuzz_<name>.cpp becomes the program
# fuzz_<name>, with its seed corpus in fuzz/corpus/<name>/. Built only with HALVEX_FUZZ=ON and
# clang; CI does not build or run them. For example:
#
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DHALVEX_FUZZ=ON -DHALVEX_TESTS=OFF -DHALVEX_BENCH=OFF
#   cmake --build build-fuzz -j4 --target fuzz_argb_config
#   build-fuzz/fuzz/fuzz_argb_config -max_total_time=60 /tmp/argb-corpus fuzz/corpus/argb_config
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "HALVEX_FUZZ needs clang (libFuzzer): configure with CXX=clang++")
endif()

function(halvex_fuzz_target name)
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# Each target with the libraries that hold the parser it drives.
halvex_fuzz_target(argb_config halvex_argb)
halvex_fuzz_target(bridge_message halvex_shell)
halvex_fuzz_target(update_manifest halvex_updater)
halvex_fuzz_target(openrgb_description halvex_argb_hardware)
halvex_fuzz_target(sidecar_input tarnvel_core)
halvex_fuzz_target(json_limits halvex_compact_json tarnvel_core)
halvex_fuzz_target(openrgb_devices halvex_argb_hardware)
halvex_fuzz_target(module_zip halvex_argb_module halvex_zip_archive)
