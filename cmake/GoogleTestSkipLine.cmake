# Loaded after CMake's own discovery script (GoogleTestAddTests.cmake). That script marks every case
# skipped when its output shows "[  SKIPPED ]", whatever the process's status, so a skipped case
# whose process then leaked or failed would pass. The cases it wrote are given instead the line the
# test main prints for a clean skip only (HalyardSkippedLine in TestExit.h).
# Redefining the function keeps CMake's own as _gtest_discover_tests_impl.
function(gtest_discover_tests_impl)
  _gtest_discover_tests_impl(${ARGV})
  cmake_parse_arguments("" "" "CTEST_FILE" "" ${ARGV})
  file(READ "${_CTEST_FILE}" cases)
  string(REPLACE "\\[  SKIPPED \\]" "\\[ halyard \\] every case skipped, the run ended cleanly" cases "${cases}")
  file(WRITE "${_CTEST_FILE}" "${cases}")
endfunction()
