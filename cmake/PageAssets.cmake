# The page is built with Vite into page/dist and compiled into the launcher.
set(RAZORIV_PAGE_DIST "${CMAKE_SOURCE_DIR}/page/dist" CACHE PATH "Built page to embed")

add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)
set_target_properties(embed_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(_page_deps "")
if(EXISTS "${CMAKE_SOURCE_DIR}/page/package.json")
  file(GLOB_RECURSE _page_sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/page/src/* ${CMAKE_SOURCE_DIR}/page/public/*)
  set(_page_stamp ${CMAKE_BINARY_DIR}/page-build.stamp)
  add_custom_command(
    OUTPUT ${_page_stamp}
    # The page links to the same site and font services as the back end.
    COMMAND ${CMAKE_COMMAND} -E env VITE_SITE_BASE_URL=${RAZORIV_SITE_BASE_URL}
            VITE_PAGE_ORIGIN=${RAZORIV_PAGE_ORIGIN}
            VITE_FONT_STYLESHEET_SERVICE=${RAZORIV_FONT_STYLESHEET_SERVICE}
            VITE_FONT_FILE_SERVICE=${RAZORIV_FONT_FILE_SERVICE}
            npm run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${_page_stamp}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/page
    DEPENDS ${_page_sources} ${CMAKE_SOURCE_DIR}/page/index.html ${CMAKE_SOURCE_DIR}/page/package.json
            ${CMAKE_SOURCE_DIR}/page/package-lock.json ${CMAKE_SOURCE_DIR}/page/vite.config.js
            ${CMAKE_SOURCE_DIR}/page/bundled-fonts.js
    COMMENT "Building the page with Vite"
    VERBATIM)
  set(_page_deps ${_page_stamp})
endif()

set(_assets_cpp ${CMAKE_BINARY_DIR}/generated/page_assets_data.cpp)
add_custom_command(
  OUTPUT ${_assets_cpp}
  COMMAND embed_assets ${_assets_cpp} ${RAZORIV_PAGE_DIST} ${CMAKE_SOURCE_DIR}/icons/32x32.png
  DEPENDS embed_assets ${_page_deps}
  COMMENT "Embedding the page assets"
  VERBATIM)
add_library(razoriv_page_assets STATIC ${_assets_cpp})
target_link_libraries(razoriv_page_assets PUBLIC razoriv_core)
