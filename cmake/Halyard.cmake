# Shared build settings and helpers for every folder of the tree.

add_compile_options(-Wall -Wextra -ffp-contract=off)

if(HALYARD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(HALYARD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALYARD_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # clang 14's function-type check (part of "undefined") emits prologue data that the assembler
  # cannot place for some inline functions ("Cannot represent a difference across sections");
  # every other check of the group stays on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=function)
endif()

# A name in target_link_libraries that is no target (a part missing, a misspelt name) fails the
# configure instead of turning into a -l flag that fails much later or links something else.
set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS ON)

set(HALYARD_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(HALYARD_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
# Qt is built without frame pointers, so the fast unwinder stops at its first frame and a leak
# suppression could only name a generic allocator (QArrayData::allocate). Executables that run
# Qt Quick (or start the program) record whole stacks instead, so lsan.supp can name the QML
# engine's own functions. (Whole stacks through Mesa's GL code hang: such tests render in software.)
set(HALYARD_QT_LEAK_ENV "ASAN_OPTIONS=fast_unwind_on_malloc=0")

# The main() every test executable links unless it brings its own (a static archive only lends an
# object whose symbol is still undefined).
add_library(halyard_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/TestMain.cpp)
target_link_libraries(halyard_test_main PRIVATE GTest::gtest Halyard.Core)

# halyard_require_files(<what> <file>...): a file of this tree that the build needs is missing.
function(halyard_require_files what)
  foreach(f ${ARGN})
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${what}: ${f} is missing")
    endif()
  endforeach()
endfunction()

# halyard_library(<name> [SHARED|STATIC] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Public headers live in <folder>/include, sources in <folder>/src.
function(halyard_library name)
  cmake_parse_arguments(L "STATIC" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(L_STATIC)
    add_library(${name} STATIC ${L_SOURCES})
  else()
    add_library(${name} SHARED ${L_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
endfunction()

# halyard_test(<name> SOURCES ... [LIBS ...] [LOCKS ...] [LABELS ...] [TIMEOUT s] [ENV k=v ...])
# One GoogleTest executable; each test case becomes one CTest entry. LOCKS become CTest resource
# locks (for example fixed_ports, x_display, pulse) so cases that share a fixed resource never overlap.
function(halyard_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LOCKS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_SOURCES)
    message(FATAL_ERROR "${name}: no test sources (a glob found nothing)")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} halyard_test_main Halyard.Core GTest::gmock GTest::gtest)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${HALYARD_CMAKE_DIR})
  target_compile_definitions(${name} PRIVATE HALYARD_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                             HALYARD_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(env "LSAN_OPTIONS=suppressions=${HALYARD_LSAN_SUPPRESSIONS}:print_suppressions=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" ${T_ENV})
  # CMake's discovery, with the skip rule of GoogleTestSkipLine.cmake.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/HalyardGoogleTestAddTests.cmake CONTENT
       "include([==[${_GOOGLETEST_DISCOVER_TESTS_SCRIPT}]==])\ninclude([==[${HALYARD_CMAKE_DIR}/GoogleTestSkipLine.cmake]==])\n")
  set(_GOOGLETEST_DISCOVER_TESTS_SCRIPT ${CMAKE_BINARY_DIR}/HalyardGoogleTestAddTests.cmake)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
  # List-valued properties do not survive the discovery's PROPERTIES (a list arrives as its first
  # element, or joined into one lock name that locks nothing), so they are set on the discovered
  # cases by a file CTest includes after the discovery's own.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  set(text "foreach(test IN LISTS ${name}_TESTS)\n")
  string(APPEND text "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${env}]==])\n")
  if(T_LOCKS)
    string(APPEND text "  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK [==[${T_LOCKS}]==])\n")
  endif()
  if(T_LABELS)
    string(APPEND text "  set_tests_properties(\"\${test}\" PROPERTIES LABELS [==[${T_LABELS}]==])\n")
  endif()
  string(APPEND text "endforeach()\n")
  file(WRITE ${include_file} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# halyard_fuzz(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# The source defines LLVMFuzzerTestOneInput. Normal builds link a replay driver that runs every file
# of the seed corpus once (a CTest entry). HALYARD_FUZZ=ON links libFuzzer, and the CTest entry is a
# bounded fuzzing pass (HALYARD_FUZZ_SECONDS, HALYARD_FUZZ_RUNS) that starts from the seed corpus and
# keeps what it finds in the build folder; crashes land in <build>/fuzz-artifacts.
set(HALYARD_FUZZ_SECONDS 20 CACHE STRING "Time limit of each fuzz target's CTest pass, in seconds")
set(HALYARD_FUZZ_RUNS 500000 CACHE STRING "Input limit of each fuzz target's CTest pass")
function(halyard_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS)
    message(FATAL_ERROR "${name}: no CORPUS given")
  endif()
  halyard_require_files("${name} seed corpus" ${F_CORPUS})
  set(env "LSAN_OPTIONS=suppressions=${HALYARD_LSAN_SUPPRESSIONS}:print_suppressions=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  if(HALYARD_FUZZ)
    add_executable(${name} ${F_SOURCES} ${HALYARD_CMAKE_DIR}/FuzzUnhandled.cpp)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
    file(MAKE_DIRECTORY ${work} ${artifacts})
    # New inputs go to the first folder; the seed corpus in the source tree is only read.
    add_test(NAME ${name}.fuzz COMMAND ${name} -max_total_time=${HALYARD_FUZZ_SECONDS} -runs=${HALYARD_FUZZ_RUNS}
             -timeout=30 -print_final_stats=1 -artifact_prefix=${artifacts}/${name}- ${work} ${F_CORPUS})
    math(EXPR timeout "${HALYARD_FUZZ_SECONDS} + 240")
    set_tests_properties(${name}.fuzz PROPERTIES LABELS fuzz TIMEOUT ${timeout} ENVIRONMENT "${env}")
  else()
    add_executable(${name} ${F_SOURCES} ${HALYARD_CMAKE_DIR}/FuzzReplayMain.cpp ${HALYARD_CMAKE_DIR}/FuzzUnhandled.cpp)
    add_test(NAME ${name}.replay COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name}.replay PROPERTIES LABELS fuzz TIMEOUT 300 ENVIRONMENT "${env}")
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS} Halyard.Core)
endfunction()

# halyard_bench(<name> SOURCES ... [LIBS ...] [LOCKS ...])
# Also a CTest smoke run (label bench): every benchmark once at its shortest setting, so one that
# no longer runs, crashes or reports an error is seen. It asserts no timing; the figures come from
# runs by hand.
function(halyard_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;LOCKS" ${ARGN})
  if(NOT HALYARD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.001)
  # A benchmark that skips itself with an error still exits 0.
  set_tests_properties(${name}.smoke PROPERTIES LABELS bench TIMEOUT 300 FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${HALYARD_LSAN_SUPPRESSIONS}:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  if(B_LOCKS)
    set_tests_properties(${name}.smoke PROPERTIES RESOURCE_LOCK "${B_LOCKS}")
  endif()
endfunction()

# halyard_add_subdirs(<dir> [HEADERS_ONLY <name>...])
# Adds every subfolder of <dir> (for folders shared by several parts). Each must have a
# CMakeLists.txt, except the named folders of shared test headers: a part that lost its build file
# fails the configure instead of vanishing with its tests.
function(halyard_add_subdirs dir)
  cmake_parse_arguments(S "" "" "HEADERS_ONLY" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${child})
      continue()
    endif()
    get_filename_component(leaf ${child} NAME)
    if(leaf IN_LIST S_HEADERS_ONLY)
      continue()
    endif()
    halyard_require_files(${dir} ${child}/CMakeLists.txt)
    add_subdirectory(${child})
  endforeach()
endfunction()
