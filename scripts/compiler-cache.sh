# Sourced by scripts/build.sh and scripts/check-races.sh: sets `launcher` to the CMake options
# that compile through ccache, or to none when ccache is not installed.
#
# The test programs and peers compile with a precompiled header (HALVEX_PCH). ccache caches a
# compile that uses one only when it may be sloppy about #define directives and time macros
# (the sources use none); without that every such compile silently goes uncached. The setting
# travels with the compiler command in the build folder, so a later plain `ninja` keeps it, and
# adds to whatever sloppiness ccache is already given.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  sloppiness="$(ccache --get-config sloppiness | tr -d ' ')"
  sloppiness="${sloppiness:+$sloppiness,}pch_defines,time_macros"
  launcher=("-DCMAKE_C_COMPILER_LAUNCHER=env;CCACHE_SLOPPINESS=$sloppiness;ccache"
            "-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_SLOPPINESS=$sloppiness;ccache")
fi
