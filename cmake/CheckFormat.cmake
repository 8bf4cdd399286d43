cmake_minimum_required(VERSION 3.25)
# Fails when a C++ file of the tree differs from what clang-format makes of it
# with the committed .clang-format, and names the files.
#   cmake -DSOURCE=<project root> -DCLANG_FORMAT=<clang-format> -P CheckFormat.cmake
file(GLOB_RECURSE files LIST_DIRECTORIES false
     "${SOURCE}/src/*.cpp" "${SOURCE}/src/*.hpp"
     "${SOURCE}/tests/*.cpp" "${SOURCE}/tests/*.hpp"
     "${SOURCE}/bench/*.cpp" "${SOURCE}/bench/*.hpp"
     "${SOURCE}/tools/*.cpp" "${SOURCE}/tools/*.hpp")
list(FILTER files EXCLUDE REGEX "/node_modules/")
set(unformatted "")
foreach(file IN LISTS files)
  execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror "${file}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    file(RELATIVE_PATH relative "${SOURCE}" "${file}")
    list(APPEND unformatted "${relative}")
  endif()
endforeach()
list(LENGTH files count)
if(unformatted)
  list(JOIN unformatted "\n  " shown)
  message(FATAL_ERROR "not formatted (clang-format -i them):\n  ${shown}")
endif()
message(STATUS "${count} files formatted")
