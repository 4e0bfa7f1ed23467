# A Debian package through CPack: `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package-check.sh shows the whole
# recipe). The libraries it needs are found by dpkg-shlibdeps; what it only
# uses at run time is recommended.
set(CPACK_PACKAGE_NAME razoriv-launcher)
set(CPACK_PACKAGE_VENDOR Razoriv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${RAZORIV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for the online game Razoriv")
set(CPACK_PACKAGE_DESCRIPTION
    "Keeps the game client and the game cache of the online game Razoriv up to
date, remembers your characters (passwords go to the desktop's keyring) and
starts the game with Java. It also shows the game's news.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${RAZORIV_SITE_BASE_URL}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RAZORIV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The game needs Java 17 or later with a desktop (not headless); the
# passwords need a Secret Service; links and installers open with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "default-jre | java17-runtime, gnome-keyring | libkf5wallet-bin | keepassxc, xdg-utils")

include(CPack)
