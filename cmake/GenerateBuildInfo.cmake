# Writes the build-info header (run at every build by the tessaly_build_info
# target): the project version and the build number. The build number is
# BUILD_NUMBER when one was configured, else the commit count of the
# checkout, else 0 (a source tree without git or without history).
# The header is rewritten only when its text changes, so an unchanged build
# number recompiles nothing.
#
# Inputs: SOURCE_DIR, OUTPUT, VERSION, BUILD_NUMBER (may be empty).

if("${BUILD_NUMBER}" STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
      WORKING_DIRECTORY "${SOURCE_DIR}"
      OUTPUT_VARIABLE commit_count
      RESULT_VARIABLE git_failed
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_failed EQUAL 0 AND commit_count MATCHES "^[0-9]+$")
      set(BUILD_NUMBER "${commit_count}")
    endif()
  endif()
endif()
if("${BUILD_NUMBER}" STREQUAL "")
  set(BUILD_NUMBER 0)
endif()

file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[
// Made by cmake/GenerateBuildInfo.cmake at build time; not edited by hand.
#pragma once
#define TESSALY_VERSION "@VERSION@"
#define TESSALY_BUILD_NUMBER "@BUILD_NUMBER@"
]] @ONLY)
