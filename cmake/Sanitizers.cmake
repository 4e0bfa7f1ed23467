# AddressSanitizer and UndefinedBehaviorSanitizer on every target, and with
# RAZORIV_FUZZERS libFuzzer's coverage hooks on everything the fuzz targets
# link. Undefined behaviour ends the program: a report that scrolls past in
# a passing run is a report nobody reads. The standard library's own bounds
# checks come along; they cost little and catch what ASan cannot see inside
# a container's spare capacity.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
add_link_options(-fsanitize=address,undefined)

if(RAZORIV_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "RAZORIV_FUZZERS needs clang with libFuzzer, e.g. -DCMAKE_CXX_COMPILER=clang++-16")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# clang before 19 reports C++20 concepts as unfinished, and GCC's standard
# library then leaves out std::expected, which the back end is written with.
# clang 16 implements what that header needs (constrained special members),
# so it is told concepts are complete; older clang stops here with a clear
# reason instead of a page of template errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(CheckCXXSourceCompiles)
  set(_expected_probe "#include <expected>\n#include <string>\nint main() { std::expected<int, std::string> e(1); return *e - 1; }")
  check_cxx_source_compiles("${_expected_probe}" RAZORIV_STD_EXPECTED)
  if(NOT RAZORIV_STD_EXPECTED)
    set(CMAKE_REQUIRED_DEFINITIONS -D__cpp_concepts=202002L -Wno-macro-redefined)
    check_cxx_source_compiles("${_expected_probe}" RAZORIV_STD_EXPECTED_WITH_CONCEPTS)
    unset(CMAKE_REQUIRED_DEFINITIONS)
    if(NOT RAZORIV_STD_EXPECTED_WITH_CONCEPTS)
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot use std::expected from the standard library; use clang 16 or later")
    endif()
    add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
  endif()
endif()
