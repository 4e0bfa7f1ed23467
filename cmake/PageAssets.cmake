# The page is built with Vite into the build tree and compiled into the
# launcher. A packager who builds the page elsewhere (or offline) hands its
# output over with -DRAZORIV_PREBUILT_PAGE=dir; npm is then never run. That
# page must have been built with the same build settings.
set(RAZORIV_PREBUILT_PAGE "" CACHE PATH "An already built page to embed instead of building page/ with npm")

add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)
set_target_properties(embed_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# Every build setting reaches the page as VITE_<name without RAZORIV_>; a
# list becomes one comma-separated value.
set(RAZORIV_PAGE_ENV "")
foreach(_name IN LISTS RAZORIV_BUILD_SETTINGS)
  string(REGEX REPLACE "^RAZORIV_" "VITE_" _vite_name ${_name})
  if(_name IN_LIST RAZORIV_BUILD_LIST_SETTINGS)
    string(REPLACE ";" "," _value "${${_name}}")
  elseif("${${_name}}" MATCHES ";")
    message(FATAL_ERROR "${_name} cannot contain a semicolon")
  else()
    set(_value "${${_name}}")
  endif()
  list(APPEND RAZORIV_PAGE_ENV "${_vite_name}=${_value}")
endforeach()
list(APPEND RAZORIV_PAGE_ENV "VITE_PAGE_ORIGIN=${RAZORIV_PAGE_ORIGIN}")

set(_page_deps "")
if(RAZORIV_PREBUILT_PAGE)
  if(NOT EXISTS "${RAZORIV_PREBUILT_PAGE}/index.html")
    message(FATAL_ERROR "RAZORIV_PREBUILT_PAGE (${RAZORIV_PREBUILT_PAGE}) has no index.html")
  endif()
  set(RAZORIV_PAGE_DIST "${RAZORIV_PREBUILT_PAGE}")
  file(GLOB_RECURSE _page_deps CONFIGURE_DEPENDS ${RAZORIV_PREBUILT_PAGE}/*)
else()
  set(RAZORIV_PAGE_DIST "${CMAKE_BINARY_DIR}/page-dist")
  file(GLOB_RECURSE _page_sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/page/src/* ${CMAKE_SOURCE_DIR}/page/public/*)
  # Rewritten only when a value changes, so a new -D value rebuilds the page.
  string(REPLACE ";" "\n" _env_text "${RAZORIV_PAGE_ENV}")
  file(WRITE ${CMAKE_BINARY_DIR}/generated/page-build.env.new "${_env_text}\n")
  configure_file(${CMAKE_BINARY_DIR}/generated/page-build.env.new ${CMAKE_BINARY_DIR}/generated/page-build.env COPYONLY)
  set(_page_stamp ${CMAKE_BINARY_DIR}/page-build.stamp)
  add_custom_command(
    OUTPUT ${_page_stamp}
    COMMAND ${CMAKE_COMMAND} -DENV_FILE=${CMAKE_BINARY_DIR}/generated/page-build.env
            -DPAGE_DIR=${CMAKE_SOURCE_DIR}/page -DOUT_DIR=${RAZORIV_PAGE_DIST}
            -P ${CMAKE_SOURCE_DIR}/cmake/BuildPage.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${_page_stamp}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/page
    DEPENDS ${_page_sources} ${CMAKE_SOURCE_DIR}/page/index.html ${CMAKE_SOURCE_DIR}/page/package.json
            ${CMAKE_SOURCE_DIR}/page/package-lock.json ${CMAKE_SOURCE_DIR}/page/vite.config.js
            ${CMAKE_SOURCE_DIR}/page/build-settings-env.js ${CMAKE_SOURCE_DIR}/page/bundled-fonts.js
            ${CMAKE_SOURCE_DIR}/cmake/build-settings.json
            ${CMAKE_BINARY_DIR}/generated/page-build.env ${CMAKE_SOURCE_DIR}/cmake/BuildPage.cmake
    COMMENT "Building the page with Vite"
    VERBATIM)
  set(_page_deps ${_page_stamp})
endif()
# The page alone, for tests of what a build setting does to it.
add_custom_target(razoriv_page DEPENDS ${_page_deps})

set(_assets_cpp ${CMAKE_BINARY_DIR}/generated/page_assets_data.cpp)
add_custom_command(
  OUTPUT ${_assets_cpp}
  COMMAND embed_assets ${_assets_cpp} ${RAZORIV_PAGE_DIST} ${CMAKE_SOURCE_DIR}/icons/32x32.png
  DEPENDS embed_assets ${_page_deps}
  COMMENT "Embedding the page assets"
  VERBATIM)
add_library(razoriv_page_assets STATIC ${_assets_cpp})
target_link_libraries(razoriv_page_assets PUBLIC razoriv_core)
