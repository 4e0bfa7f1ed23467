# Runs the page's Vite build with the build settings as VITE_* variables.
# The values are read from a file instead of the command line so that no
# character in them ($, quotes, backquotes) means anything to Ninja or the
# shell on the way. Arguments: -DENV_FILE= -DPAGE_DIR= -DOUT_DIR=
file(STRINGS "${ENV_FILE}" _lines ENCODING UTF-8)
foreach(_line IN LISTS _lines)
  string(FIND "${_line}" "=" _at)
  string(SUBSTRING "${_line}" 0 ${_at} _name)
  math(EXPR _at "${_at} + 1")
  string(SUBSTRING "${_line}" ${_at} -1 _value)
  set(ENV{${_name}} "${_value}")
endforeach()
execute_process(
  COMMAND npm run build --silent -- --outDir "${OUT_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${PAGE_DIR}"
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "The page build failed (${_status})")
endif()
