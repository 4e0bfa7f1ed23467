# The origin the shell serves the embedded page from; not a setting, but the
# page build needs it to tell the bundled fonts from a remote font service.
set(RAZORIV_PAGE_ORIGIN "razoriv://localhost")

# The addresses and hosts the launcher talks to, and the passphrase of legacy
# passwords. Their defaults live in build-settings.json, which the page build
# reads as well; packagers may override any of them with -D. The values reach
# the back end through one generated header and the page through the
# VITE_<name> variables of its build (PageAssets.cmake).

# A build folder configured before the fonts were bundled holds the former
# remote font-service defaults in its cache, where a changed default never
# reaches: such a folder would keep sending every start to a third party.
# Move those two values (only when they are the former defaults) to the
# bundled fonts, once; a folder configured from now on is left alone.
if(EXISTS ${CMAKE_BINARY_DIR}/CMakeCache.txt AND NOT DEFINED CACHE{RAZORIV_BUILD_SETTINGS_REVISION})
  foreach(_former "RAZORIV_FONT_STYLESHEET_SERVICE=https://fonts.googleapis.com"
                  "RAZORIV_FONT_FILE_SERVICE=https://fonts.gstatic.com")
    string(REPLACE "=" ";" _former "${_former}")
    list(GET _former 0 _name)
    list(GET _former 1 _value)
    if("$CACHE{${_name}}" STREQUAL _value)
      unset(${_name} CACHE)
      message(STATUS "${_name}: the former default ${_value} is now the bundled fonts")
    endif()
  endforeach()
endif()
set(RAZORIV_BUILD_SETTINGS_REVISION 2 CACHE INTERNAL "Which defaults this build folder was last configured with")

set(_settings_file ${CMAKE_CURRENT_LIST_DIR}/build-settings.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_settings_file})
file(READ ${_settings_file} _settings_json)
string(JSON _count LENGTH "${_settings_json}")
math(EXPR _last "${_count} - 1")
set(RAZORIV_BUILD_SETTINGS "")
set(RAZORIV_BUILD_LIST_SETTINGS "")
foreach(_i RANGE ${_last})
  string(JSON _name MEMBER "${_settings_json}" ${_i})
  string(JSON _help GET "${_settings_json}" ${_name} help)
  string(JSON _type TYPE "${_settings_json}" ${_name} default)
  if(_type STREQUAL "ARRAY")
    set(_default "")
    string(JSON _n LENGTH "${_settings_json}" ${_name} default)
    math(EXPR _n "${_n} - 1")
    foreach(_j RANGE ${_n})
      string(JSON _item GET "${_settings_json}" ${_name} default ${_j})
      list(APPEND _default "${_item}")
    endforeach()
    list(APPEND RAZORIV_BUILD_LIST_SETTINGS ${_name})
  else()
    string(JSON _default GET "${_settings_json}" ${_name} default)
  endif()
  set(${_name} "${_default}" CACHE STRING "${_help}")
  list(APPEND RAZORIV_BUILD_SETTINGS ${_name})
endforeach()

set(RAZORIV_VERSION "${PROJECT_VERSION}")
set(_hosts "")
foreach(h IN LISTS RAZORIV_LAUNCHER_DOWNLOAD_HOSTS)
  string(APPEND _hosts "R\"(${h})\", ")
endforeach()
set(RAZORIV_LAUNCHER_DOWNLOAD_HOSTS_INIT "${_hosts}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_config.hpp @ONLY)
