# The page carried inside the executable. With ui/package.json present (and
# TARNFELD_BUILD_UI on), the build installs the page's packages with `npm ci`,
# builds it with Vite, compresses every file of the result with Brotli and
# turns the compressed files into a C++ source of byte arrays. Without ui/ a
# small built-in page (config/builtin-page) is embedded instead.

set(PAGE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(PAGE_SOURCE ${PAGE_GENERATED_DIR}/page_assets.cpp)
set(PAGE_ICON_DIR ${CMAKE_SOURCE_DIR}/config/icons)
set(PAGE_EMBED_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake)
file(GLOB PAGE_ICONS CONFIGURE_DEPENDS ${PAGE_ICON_DIR}/*.png)

find_program(BROTLI_PROGRAM brotli REQUIRED)

if(TARNFELD_BUILD_UI AND EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
  find_program(NPM_PROGRAM npm REQUIRED)
  find_program(NPX_PROGRAM npx REQUIRED)
  set(PAGE_DIST ${CMAKE_BINARY_DIR}/page/dist)
  set(PAGE_NPM_STAMP ${CMAKE_BINARY_DIR}/page/npm-ci.stamp)
  set(PAGE_BUILD_STAMP ${CMAKE_BINARY_DIR}/page/vite-build.stamp)
  file(GLOB_RECURSE PAGE_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/src/*
    ${CMAKE_SOURCE_DIR}/ui/public/*
    ${CMAKE_SOURCE_DIR}/ui/index.html
    ${CMAKE_SOURCE_DIR}/ui/vite.config.*
    ${CMAKE_SOURCE_DIR}/ui/tsconfig*.json)
  # `npm ci` only when the lock file is newer than what is installed
  # (scripts/setup.sh installs the same packages).
  add_custom_command(
    OUTPUT ${PAGE_NPM_STAMP}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DNPM=${NPM_PROGRAM} -DSTAMP=${PAGE_NPM_STAMP}
            -P ${CMAKE_SOURCE_DIR}/cmake/npm_ci.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/ui/package.json ${CMAKE_SOURCE_DIR}/ui/package-lock.json
    COMMENT "Installing the page's npm packages"
    VERBATIM)
  add_custom_command(
    OUTPUT ${PAGE_BUILD_STAMP}
    COMMAND ${NPX_PROGRAM} --no-install vite build --outDir ${PAGE_DIST} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_BUILD_STAMP}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
    DEPENDS ${PAGE_NPM_STAMP} ${PAGE_INPUTS}
    COMMENT "Building the page with Vite"
    VERBATIM)
  set(PAGE_DEPENDS ${PAGE_BUILD_STAMP})
else()
  set(PAGE_DIST ${CMAKE_SOURCE_DIR}/config/builtin-page)
  file(GLOB_RECURSE PAGE_DEPENDS CONFIGURE_DEPENDS ${PAGE_DIST}/*)
endif()

add_custom_command(
  OUTPUT ${PAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DDIST=${PAGE_DIST} -DICONS=${PAGE_ICON_DIR} -DOUT=${PAGE_SOURCE}
          -DWORK=${CMAKE_BINARY_DIR}/page/br -DBROTLI=${BROTLI_PROGRAM} -P ${PAGE_EMBED_SCRIPT}
  DEPENDS ${PAGE_DEPENDS} ${PAGE_ICONS} ${PAGE_EMBED_SCRIPT}
  COMMENT "Embedding the page"
  VERBATIM)
add_custom_target(tarnfeld_page DEPENDS ${PAGE_SOURCE})
target_sources(tarnfeld_core PRIVATE ${PAGE_SOURCE})
add_dependencies(tarnfeld_core tarnfeld_page)
