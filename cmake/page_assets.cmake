# The page files are compiled into the program: a small build-time tool (tools/embed_assets.cpp,
# on libbrotli) compresses /index.html, /app.js, /style.css, /fonts.css, /chart.umd.min.js,
# the program's icon as /favicon.ico and the typefaces under /fonts/ into a generated source
# of the core library, with the SHA-256 digests of the two scripts.
# public/app/*.js, when present, are joined in file-name order into /app.js; otherwise
# public/app.js is taken. Chart.js comes from node_modules (npm ci), never from the repository.
set(HALVEX_CHART_JS ${CMAKE_SOURCE_DIR}/node_modules/chart.js/dist/chart.umd.js)
if(NOT EXISTS ${HALVEX_CHART_JS})
  message(FATAL_ERROR
    "Chart.js is missing: ${HALVEX_CHART_JS} does not exist.\n"
    "Install the npm packages first: run `npm ci --no-audit --no-fund` in ${CMAKE_SOURCE_DIR} "
    "(or ./scripts/install-deps.sh).")
endif()

# The two typefaces (Outfit, JetBrains Mono) come from npm font packages as variable WOFF2
# files, one per character subset; public/fonts.css declares them under the same names.
set(HALVEX_FONT_FILES
  outfit/files/outfit-latin-wght-normal.woff2
  outfit/files/outfit-latin-ext-wght-normal.woff2
  jetbrains-mono/files/jetbrains-mono-latin-wght-normal.woff2
  jetbrains-mono/files/jetbrains-mono-latin-ext-wght-normal.woff2
  jetbrains-mono/files/jetbrains-mono-cyrillic-wght-normal.woff2
  jetbrains-mono/files/jetbrains-mono-cyrillic-ext-wght-normal.woff2
  jetbrains-mono/files/jetbrains-mono-greek-wght-normal.woff2
  jetbrains-mono/files/jetbrains-mono-vietnamese-wght-normal.woff2)
set(HALVEX_FONT_PATHS "")
set(HALVEX_FONT_ARGS "")
foreach(font ${HALVEX_FONT_FILES})
  set(font_path ${CMAKE_SOURCE_DIR}/node_modules/@fontsource-variable/${font})
  if(NOT EXISTS ${font_path})
    message(FATAL_ERROR
      "Typeface missing: ${font_path} does not exist.\n"
      "Install the npm packages first: run `npm ci --no-audit --no-fund` in ${CMAKE_SOURCE_DIR} "
      "(or ./scripts/install-deps.sh).")
  endif()
  get_filename_component(font_name ${font} NAME)
  list(APPEND HALVEX_FONT_PATHS ${font_path})
  list(APPEND HALVEX_FONT_ARGS --asset /fonts/${font_name}=${font_path})
endforeach()

file(GLOB HALVEX_APP_JS_PARTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/public/app/*.js)
list(SORT HALVEX_APP_JS_PARTS)
if(NOT HALVEX_APP_JS_PARTS)
  set(HALVEX_APP_JS_PARTS ${CMAKE_SOURCE_DIR}/public/app.js)
endif()
foreach(f ${CMAKE_SOURCE_DIR}/public/index.html ${CMAKE_SOURCE_DIR}/public/style.css ${CMAKE_SOURCE_DIR}/public/fonts.css
        ${HALVEX_APP_JS_PARTS})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "Page file missing: ${f}")
  endif()
endforeach()

add_executable(halvex_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(halvex_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
if(HALVEX_SANITIZE)
  # A build tool: no sanitizer needed, and none that could fail the build.
  target_compile_options(halvex_embed_assets PRIVATE -fno-sanitize=all)
  target_link_options(halvex_embed_assets PRIVATE -fno-sanitize=all)
endif()

# Updater settings of the application configuration: the update server's host (the manifest
# is https://<host>/brimsen/update.json) and the minisign public key (Base64 of the two-line
# public-key file, packaging/minisign_update.pub) that update packages must be signed with.
set(HALVEX_UPDATE_HOST "updates.halvex.invalid" CACHE STRING "Host of the update server")
set(HALVEX_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTY0MUYzQzVGRTAzREQ3RApSV1I5M1FQK3hmTkI1cmo1eVo3NmhxUFMzaVFsMXlQeDlTbW01UXFuSi8xWnZkeWw0cEZiS2NRcgo="
  CACHE STRING "Base64 of the minisign public-key file that update packages are verified against")
if(NOT HALVEX_UPDATE_HOST MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "HALVEX_UPDATE_HOST must be a bare host name (with an optional :port), got '${HALVEX_UPDATE_HOST}'")
endif()
if(NOT HALVEX_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "HALVEX_UPDATER_PUBKEY must be Base64 text")
endif()

# The page names the manifest address of the same host: "@HALVEX_UPDATE_HOST@" in its text
# files becomes the host, and "@HALVEX_APP_VERSION@" the program's own version (--define).
set(HALVEX_PAGE_OUT ${CMAKE_BINARY_DIR}/generated/page)
set(HALVEX_PAGE_CPP ${CMAKE_BINARY_DIR}/generated/page_assets_data.cpp)
set(HALVEX_PAGE_ARGS
  --out-cpp ${HALVEX_PAGE_CPP} --out-dir ${HALVEX_PAGE_OUT}
  --asset /chart.umd.min.js=${HALVEX_CHART_JS}
  --asset /index.html=${CMAKE_SOURCE_DIR}/public/index.html
  --asset /style.css=${CMAKE_SOURCE_DIR}/public/style.css
  --asset /fonts.css=${CMAKE_SOURCE_DIR}/public/fonts.css
  --asset /favicon.ico=${CMAKE_SOURCE_DIR}/icons/icon.ico
  ${HALVEX_FONT_ARGS}
  --define HALVEX_UPDATE_HOST=${HALVEX_UPDATE_HOST}
  --define HALVEX_APP_VERSION=${PROJECT_VERSION})
foreach(part ${HALVEX_APP_JS_PARTS})
  list(APPEND HALVEX_PAGE_ARGS --asset /app.js=${part})
endforeach()
list(APPEND HALVEX_PAGE_ARGS --blob DEFAULT_ICON_PNG=${CMAKE_SOURCE_DIR}/icons/32x32.png)

add_custom_command(
  OUTPUT ${HALVEX_PAGE_CPP}
  COMMAND halvex_embed_assets ${HALVEX_PAGE_ARGS}
  DEPENDS halvex_embed_assets ${HALVEX_CHART_JS} ${CMAKE_SOURCE_DIR}/public/index.html
          ${CMAKE_SOURCE_DIR}/public/style.css ${CMAKE_SOURCE_DIR}/public/fonts.css ${HALVEX_FONT_PATHS}
          ${HALVEX_APP_JS_PARTS} ${CMAKE_SOURCE_DIR}/icons/32x32.png ${CMAKE_SOURCE_DIR}/icons/icon.ico
  COMMENT "Embedding the page files"
  VERBATIM)
set(HALVEX_PAGE_ASSET_SOURCES ${HALVEX_PAGE_CPP})

set_source_files_properties(${CMAKE_SOURCE_DIR}/src/app_config/app_context.cpp PROPERTIES COMPILE_DEFINITIONS
  "HALVEX_UPDATE_HOST=\"${HALVEX_UPDATE_HOST}\";HALVEX_UPDATER_PUBKEY=\"${HALVEX_UPDATER_PUBKEY}\"")
