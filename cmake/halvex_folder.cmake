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
