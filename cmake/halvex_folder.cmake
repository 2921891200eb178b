# One CMake library per folder under src/, so that the build holds the layers.
#
#   halvex_folder(<folder> [USES <folder>...] [LIBS <target>...] [SOURCES <file>...])
#
# builds src/<folder>/*.cpp into the static library halvex_<folder>. Its headers are included
# as "<folder>/<file>.hpp": each folder gets an include root of its own in the build tree
# (include_roots/<folder>/<folder> links to src/<folder>), and a library sees only its own
# root and the roots of the folders it USES (and, through them, what those use). An include
# of any other folder does not resolve and fails the build. LIBS names outside libraries;
# SOURCES adds generated files.
# HALVEX_VERSION is the build's project version (project(VERSION) in CMakeLists.txt): every
# version text of the program (its configuration, the update check, its HTTP User-Agent) is it.
add_library(halvex_build_settings INTERFACE)
target_compile_definitions(halvex_build_settings INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  HALVEX_VERSION="${PROJECT_VERSION}")
target_link_libraries(halvex_build_settings INTERFACE nlohmann_json::nlohmann_json Threads::Threads)
# Every file is compiled with -pthread (the toolkit's flags bring it to some libraries anyway; it
# changes nothing in glibc's or Asio's headers), so that all of them can share one precompiled
# header: clang takes one only with the flags it was built with.
target_compile_options(halvex_build_settings INTERFACE -pthread)

# Precompiled headers (HALVEX_PCH). Every batch and every file compiled alone parsed the same heavy
# outside headers again: the standard library and the JSON library (and, in the tests,
# GoogleTest). They are parsed once, into a precompiled header that every library and program
# reuses (it is included before each file), and the test programs and peers reuse one of their
# own: a sixth less processor time for the sanitizer build, a fifth for the race check's. Only
# outside headers go in: they are read as system headers, so no warning of ours is hidden.
#
#   halvex_precompiled_header(<target> <header>...)
#
# makes <target> an object library that only builds the precompiled header of those headers;
# halvex_use_pch(<target> <pch target>) has a target reuse it. The header's compile flags must be
# those of every target that reuses it: the same options, and each of its definitions either on
# the reusing target's command line too or unused by the headers (clang stops at a difference). A
# definition only the reusing target has is fine.
function(halvex_precompiled_header target)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${target}.cpp
    CONTENT "// Only builds the precompiled header ${target} (cmake/halvex_folder.cmake).\n")
  add_library(${target} OBJECT ${CMAKE_BINARY_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE halvex_build_settings)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without a time stamp in it the header can be cached (ccache; scripts/compiler-cache.sh).
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
endfunction()
function(halvex_use_pch target pch)
  if(TARGET ${pch})
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()
set(HALVEX_PCH_HEADERS <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <thread> <vector> <nlohmann/json.hpp>)
if(HALVEX_PCH)
  # The libraries' and the programs'.
  halvex_precompiled_header(halvex_pch ${HALVEX_PCH_HEADERS})
endif()

function(halvex_folder folder)
  cmake_parse_arguments(ARG "" "" "USES;LIBS;SOURCES" ${ARGN})
  set(target halvex_${folder})
  set(dir ${CMAKE_SOURCE_DIR}/src/${folder})
  if(NOT IS_DIRECTORY ${dir})
    message(FATAL_ERROR "halvex_folder(${folder}): ${dir} does not exist")
  endif()
  set(root ${CMAKE_BINARY_DIR}/include_roots/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${dir} ${root}/${folder} SYMBOLIC)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(APPEND sources ${ARG_SOURCES})
  if(sources)
    add_library(${target} STATIC ${sources})
    halvex_use_pch(${target} halvex_pch)
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${root})
  target_link_libraries(${target} ${scope} halvex_build_settings ${ARG_LIBS})
  foreach(used ${ARG_USES})
    target_link_libraries(${target} ${scope} halvex_${used})
  endforeach()
endfunction()
