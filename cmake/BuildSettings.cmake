# The addresses and hosts the launcher talks to. Packagers may override any
# of them with -D; the values end up in one generated header.
set(RAZORIV_SITE_BASE_URL "https://razoriv.com" CACHE STRING "Site base URL")
set(RAZORIV_SECOND_SITE_BASE_URL "https://razoriv.net" CACHE STRING "Second site base URL")
set(RAZORIV_CDN_BASE_URL "https://cdn.razoriv.com" CACHE STRING "Content-delivery base URL")
set(RAZORIV_FORUM_BASE_URL "https://forums.razoriv.com" CACHE STRING "Forum base URL")
set(RAZORIV_CHAT_INVITE_LINK "https://discord.gg/razoriv" CACHE STRING "Community chat invite link")
set(RAZORIV_CHAT_INVITE_PREFIX "https://discord.gg/" CACHE STRING "Chat service invite prefix")
set(RAZORIV_CHAT_MAIN_PREFIX "https://discord.com/" CACHE STRING "Chat service main web prefix")
set(RAZORIV_LAUNCHER_DOWNLOAD_HOSTS
    "razoriv.com;www.razoriv.com;razoriv.net;www.razoriv.net;cdn.razoriv.com;downloads.razoriv.com"
    CACHE STRING "Hosts a launcher installer may be downloaded from")
# The origin the shell serves the embedded page from; not a setting, but the
# page build needs it to tell the bundled fonts from a remote font service.
set(RAZORIV_PAGE_ORIGIN "razoriv://localhost")
# The display fonts are bundled with the page, so by default they come from
# the launcher's own origin: the page looks the same offline and no third
# party hears of a start. A packager may name a remote font service instead.
set(RAZORIV_FONT_STYLESHEET_SERVICE "${RAZORIV_PAGE_ORIGIN}" CACHE STRING "Web-font style sheet service")
set(RAZORIV_FONT_FILE_SERVICE "${RAZORIV_PAGE_ORIGIN}" CACHE STRING "Web-font file service")
set(RAZORIV_LEGACY_PASSPHRASE "$6p$18$Nm8mGaRf5MiMw4GtBd3Baz" CACHE STRING "Passphrase of legacy encrypted passwords")

set(RAZORIV_VERSION "${PROJECT_VERSION}")
set(_hosts "")
foreach(h IN LISTS RAZORIV_LAUNCHER_DOWNLOAD_HOSTS)
  string(APPEND _hosts "R\"(${h})\", ")
endforeach()
set(RAZORIV_LAUNCHER_DOWNLOAD_HOSTS_INIT "${_hosts}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_config.hpp @ONLY)
