# What `cmake --install` puts in place: the two programs, the desktop entry,
# the icons, the AppStream metainfo, the manual pages, the documentation
# files a Debian package needs, and the empty folder for a private Java
# runtime.
include(GNUInstallDirs)

set(RAZORIV_PACKAGE_MAINTAINER "" CACHE STRING
    "Name <address> of whoever packages this build (default: the site's launcher team)")
if(NOT RAZORIV_PACKAGE_MAINTAINER)
  string(REGEX REPLACE "^[a-z]+://([^/:]+).*$" "\\1" _site_host "${RAZORIV_SITE_BASE_URL}")
  set(RAZORIV_PACKAGE_MAINTAINER "Razoriv launcher team <launcher@${_site_host}>")
endif()
# Where the pictures of packaging/screenshots are published for software
# centres, which fetch them by address.
set(RAZORIV_SCREENSHOT_BASE_URL "${RAZORIV_SITE_BASE_URL}/download/launcher/screenshots" CACHE STRING
    "Web folder holding the files of packaging/screenshots")
# One date for the release entries; SOURCE_DATE_EPOCH, when set, makes it
# reproducible.
string(TIMESTAMP RAZORIV_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP RAZORIV_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)

# The Java discovery looks next to the program, in ../lib/razoriv-launcher/
# resources: always "lib", whatever the distribution's library folder is.
cmake_path(GET CMAKE_INSTALL_FULL_BINDIR PARENT_PATH _bin_parent)
set(RAZORIV_JAVA_DIR "${_bin_parent}/lib/razoriv-launcher/resources")
cmake_path(GET CMAKE_INSTALL_BINDIR PARENT_PATH _bin_parent_rel)
if(_bin_parent_rel STREQUAL "")
  set(_java_dir_rel "lib/razoriv-launcher/resources")
else()
  set(_java_dir_rel "${_bin_parent_rel}/lib/razoriv-launcher/resources")
endif()

set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${_pkg}/com.razoriv.launcher.metainfo.xml.in ${_out}/com.razoriv.launcher.metainfo.xml @ONLY)
# The copyright file carries the bundled fonts' licence in full, indented
# and with "." for empty lines as its format wants.
file(READ ${_pkg}/OFL-1.1.txt RAZORIV_OFL_TEXT)
string(STRIP "${RAZORIV_OFL_TEXT}" RAZORIV_OFL_TEXT)
string(REPLACE "\n" "\n " RAZORIV_OFL_TEXT " ${RAZORIV_OFL_TEXT}")
string(REGEX REPLACE "\n +\n" "\n .\n" RAZORIV_OFL_TEXT "${RAZORIV_OFL_TEXT}")
string(REGEX REPLACE "\n +\n" "\n .\n" RAZORIV_OFL_TEXT "${RAZORIV_OFL_TEXT}")
configure_file(${_pkg}/copyright.in ${_out}/copyright @ONLY)

# Manual pages and the changelog are installed compressed, as distributions
# ship them; gzip -n keeps the result the same from build to build.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_compressed "")
foreach(_doc razoriv-launcher.1 razoriv-cli.1 changelog)
  configure_file(${_pkg}/${_doc}.in ${_out}/${_doc} @ONLY)
  add_custom_command(
    OUTPUT ${_out}/${_doc}.gz
    COMMAND ${GZIP_PROGRAM} -n -9 -c ${_out}/${_doc} > ${_out}/${_doc}.gz
    DEPENDS ${_out}/${_doc}
    COMMENT "Compressing ${_doc}")
  list(APPEND _compressed ${_out}/${_doc}.gz)
endforeach()
add_custom_target(razoriv_install_docs ALL DEPENDS ${_compressed})

install(TARGETS razoriv-launcher razoriv-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_pkg}/com.razoriv.launcher.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_out}/com.razoriv.launcher.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_icon "32x32;32x32" "48x48;48x48" "64x64;64x64" "128x128;128x128" "128x128@2x;256x256")
  list(GET _icon 0 _source)
  list(GET _icon 1 _size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${_source}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
          RENAME com.razoriv.launcher.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/com.razoriv.launcher.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_out}/razoriv-launcher.1.gz ${_out}/razoriv-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_out}/copyright ${_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/razoriv-launcher)
# Empty on purpose: a packager who ships a private Java runtime puts it here
# (resources/jre/bin/java).
install(DIRECTORY DESTINATION ${_java_dir_rel})
