# Helpers shared by every folder's CMakeLists.

# oxlen_library(<target> [DEPS <targets...>] [EXCLUDE <subfolders...>]
#               [ROOMS <subfolders...>])
# One static library from every .cpp/.c below the calling folder, except the
# named subfolders (which are libraries of their own); with ROOMS, from those
# subfolders only (rooms that link as one unit).
function(oxlen_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE;ROOMS" ${ARGN})
  if(ARG_ROOMS)
    set(sources)
    foreach(room ${ARG_ROOMS})
      file(GLOB_RECURSE room_sources CONFIGURE_DEPENDS
           ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.c)
      list(APPEND sources ${room_sources})
    endforeach()
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(NOT sources)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${empty} "// no sources yet\n")
    set(sources ${empty})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(OXLEN_SANITIZE)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(plain ${OXLEN_SANITIZE_UNOPTIMISED})
      if(folder STREQUAL plain OR folder MATCHES "^${plain}/")
        target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
      endif()
    endforeach()
  endif()
  if("Qt6::Widgets" IN_LIST ARG_DEPS)
    oxlen_qt_headers(${target})
  else()
    oxlen_unity(${target})
    oxlen_std_headers(${target} ${sources})
  endif()
endfunction()

# oxlen_unity(<target>): a production library below the windows (those of
# Qt Widgets share a precompiled Qt header instead) is compiled a batch of units
# at a time, each batch as one unit: most of a unit's compile time is
# parsing the headers the units of a folder share. A unit that cannot join
# one (file-local names that clash with another's) is named in its folder's
# CMakeLists with oxlen_unity_alone.
# The SIMD units keep their helpers file-local under the same names in each
# form, so they are compiled alone; so are the plain forms beside them.
# A batch holds the units of one folder only, so each batch's object stays in
# one room of the layers table and the symbol check can judge it.
function(oxlen_unity target)
  if(OXLEN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    get_target_property(sources ${target} SOURCES)
    get_target_property(home ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "(Sse[0-9]*|Ssse3|Avx[0-9]*|Simd|Neon|Plain)[^/]*\\.(cpp|c)$")
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        continue()
      endif()
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${home}")
      get_filename_component(folder "${path}" DIRECTORY)
      file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${folder}")
      string(MAKE_C_IDENTIFIER "${folder}" group)
      set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${group}")
    endforeach()
  endif()
endfunction()

# oxlen_unity_alone(<sources...>): units of the calling folder that are
# compiled alone (their file-local names clash with another unit's).
function(oxlen_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The standard headers most units of the code folders include.
set(OXLEN_STD_HEADERS <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint>
    <cstdio> <cstdlib> <cstring> <deque> <functional> <map> <memory> <mutex> <new> <optional> <string>
    <string_view> <thread> <utility> <vector>)

# oxlen_std_headers(<target> <sources...>): a library of twenty or more C++
# units takes the common standard headers precompiled once, with its own
# flags (a smaller one spends about what it saves on building the header).
function(oxlen_std_headers target)
  list(FILTER ARGN INCLUDE REGEX "\\.cpp$")
  list(LENGTH ARGN units)
  if(units GREATER_EQUAL 20 AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    list(TRANSFORM OXLEN_STD_HEADERS PREPEND "$<$<COMPILE_LANGUAGE:CXX>:" OUTPUT_VARIABLE headers)
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

# oxlen_qt_headers(<target>): a library of Qt Widgets takes the Qt headers
# precompiled once for all of them.
function(oxlen_qt_headers target)
  if(TARGET oxlen_qt_pch AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM oxlen_qt_pch)
  endif()
endfunction()

# oxlen_pch_donor(<target> [PROGRAM] HEADERS <headers...> [LIBS <targets...>])
# A target that only builds a precompiled header of the given headers, for
# targets of the same compile flags to share (REUSE_FROM): the headers are
# parsed once per build instead of once per unit. A PROGRAM donor is an empty
# program, compiled as position-independent executable code like the
# programs that share its header (a library's header is for libraries).
function(oxlen_pch_donor target)
  cmake_parse_arguments(ARG "PROGRAM" "" "HEADERS;LIBS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  if(ARG_PROGRAM)
    file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
    add_executable(${target} ${source})
  else()
    file(CONFIGURE OUTPUT ${source} CONTENT "// The unit of the precompiled header ${target}.\n")
    add_library(${target} OBJECT ${source})
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# oxlen_test_options(<target>): the compile options of test code.
function(oxlen_test_options target)
  # The test code itself is not optimised: most of its compile time would be
  # spent optimising test macros, while the code under test keeps the build's
  # level in its own libraries.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  # Under the sanitizers the test code leaves out the null, alignment and
  # pointer-overflow checks on its own member accesses, a third of its compile
  # time. The libraries keep every check, but for an inline function of a
  # header that the linker may take from a test unit's copy.
  if(OXLEN_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=alignment,null,pointer-overflow)
  endif()
  # A unit includes its test files, so GCC takes a fixture of a file's
  # anonymous namespace under a test class as one from a header.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# oxlen_test_environment(<variable>): the environment every test runs in.
# Under ThreadSanitizer the Qt suppression file is given, so that a report
# is about our code: Qt's own threads synchronise inside libraries that are
# not built with the sanitizer. Under AddressSanitizer every report ends the
# program, with its stack (the child programs a test starts inherit this).
function(oxlen_test_environment variable)
  set(env "OXLEN_SOURCE_DIR=${PROJECT_SOURCE_DIR};OXLEN_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(OXLEN_TSAN)
    list(APPEND env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/app/tsan-qt.supp")
  endif()
  if(OXLEN_SANITIZE)
    list(APPEND env "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1"
                    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  set(${variable} "${env}" PARENT_SCOPE)
endfunction()

# The slots a test takes of ctest -j: a test that keeps a core busy takes
# two, a test that mostly waits (the real program on a virtual X server,
# tracks played in real time) one. With two slots a core (scripts/test), the
# busy tests never outnumber the cores and waiting ones run beside them.
set(OXLEN_TEST_BUSY 2)
set(OXLEN_TEST_WAITING 1)
# Seconds a test program may take to list its tests after it is linked. The
# listing runs inside the build, which the test script runs at the idle
# priority beside the tests: on busy cores it may wait minutes for a core, so
# only a program that hangs, not a busy machine, may reach this.
set(OXLEN_LISTING_TIMEOUT 600)

# oxlen_test(<name> FOLDER <tests subfolder> [ROOMS <subfolders...>] LIBS <targets...>
#            [EACH_CASE] [WAITING])
# One GoogleTest executable from tests/<folder>/*.cpp and the *.cpp of the
# named rooms below it, registered with CTest: one CTest test per suite
# ("test_<name>:<Suite>"), or with EACH_CASE one per case ("<Suite>.<Case>"),
# for programs whose cases each take seconds. WAITING: its tests spend most of
# their time waiting, not computing. The folder's own headers (the rooms'
# shared test support) are found by name.
function(oxlen_test name)
  cmake_parse_arguments(ARG "EACH_CASE;WAITING" "FOLDER" "LIBS;ROOMS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/tests/${ARG_FOLDER}/*.cpp)
  foreach(room ${ARG_ROOMS})
    file(GLOB room_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${ARG_FOLDER}/${room}/*.cpp)
    list(APPEND sources ${room_sources})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
                                                    ${PROJECT_SOURCE_DIR}/tests/${ARG_FOLDER})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} oxlen_testsupport GTest::gtest_main GTest::gmock)
  oxlen_test_options(test_${name})
  # A few test files are compiled as one unit: most of a test file's compile
  # time is parsing the same GoogleTest and Qt headers. Each test file keeps
  # its code in a namespace named after it, so the files of a unit stay apart.
  set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Those headers come precompiled once for every test program: GoogleTest
  # and the standard library, with Qt Widgets and QTest for the Qt tests.
  if(NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    if("Qt6::Test" IN_LIST ARG_LIBS AND TARGET oxlen_test_qt_pch)
      target_precompile_headers(test_${name} REUSE_FROM oxlen_test_qt_pch)
    elseif(TARGET oxlen_test_pch)
      target_precompile_headers(test_${name} REUSE_FROM oxlen_test_pch)
    endif()
  endif()
  oxlen_test_environment(environment)
  set(resources ${OXLEN_TEST_BUSY})
  if(ARG_WAITING)
    set(resources ${OXLEN_TEST_WAITING})
  endif()
  if(ARG_EACH_CASE)
    # The discovered tests run through `env` with their environment: a list
    # given as a property of discovered tests keeps only its first entry.
    set_property(TARGET test_${name} PROPERTY CROSSCOMPILING_EMULATOR env ${environment})
    # Each test carries its program's name as a label (scripts/sanitize runs
    # some programs' tests only).
    gtest_discover_tests(test_${name}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      PROPERTIES LABELS test_${name} PROCESSORS ${resources}
      DISCOVERY_TIMEOUT ${OXLEN_LISTING_TIMEOUT})
  else()
    oxlen_suite_tests(test_${name} "${environment}" ${resources})
  endif()
endfunction()

# oxlen_suite_tests(<target> <environment> <resources>): CTest runs each
# GoogleTest suite of the program in one process, so that a case costs no
# program start of its own. The suites are listed once the program is linked.
function(oxlen_suite_tests target environment resources)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=${target} -D EXECUTABLE=$<TARGET_FILE:${target}>
            -D CTEST_FILE=${ctest_file} -D WORKING_DIRECTORY=${PROJECT_BINARY_DIR}
            "-D ENVIRONMENT=${environment}" -D RESOURCES=${resources} -D TIMEOUT=${OXLEN_LISTING_TIMEOUT}
            -P ${PROJECT_SOURCE_DIR}/cmake/SuiteTests.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# oxlen_test_costs(<test> <seconds> [<test> <seconds>...]): the named tests'
# CTest COST, about their seconds on two cores. CTest starts the costliest
# first and learns every test's cost from its runs; in a fresh build folder
# it knows none, and a long test listed late would start last and run on
# alone at the end. The tests of the calling folder listed after the build
# (each case or each suite of a program) take it once they are listed.
function(oxlen_test_costs)
  set(content "")
  while(ARGN)
    list(POP_FRONT ARGN test seconds)
    string(APPEND content "set_tests_properties([==[${test}]==] PROPERTIES COST ${seconds})\n")
  endwhile()
  string(MD5 key "${content}")
  set(costs_file ${CMAKE_CURRENT_BINARY_DIR}/test_costs_${key}.cmake)
  file(CONFIGURE OUTPUT ${costs_file} CONTENT "${content}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${costs_file})
endfunction()

# oxlen_fuzz(<name> LIBS <targets...>)
# fuzz/<name>.cpp defines LLVMFuzzerTestOneInput. In the normal build it is a
# test that replays fuzz/corpus/<name>/; with OXLEN_FUZZ it links libFuzzer.
# oxlen_fuzz_driver_options(<target>): a replay's own code only hands the
# corpus to the code under test, which keeps the build's level in its
# libraries: it is not optimised (nor is the header it shares, so that the
# two agree).
function(oxlen_fuzz_driver_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
endfunction()

function(oxlen_fuzz name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(fuzz_${name} ${PROJECT_SOURCE_DIR}/fuzz/${name}.cpp)
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  if(OXLEN_FUZZ)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(fuzz_${name} PRIVATE oxlen_fuzz_replay)
    oxlen_fuzz_driver_options(fuzz_${name})
    if(TARGET oxlen_fuzz_pch AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
      target_precompile_headers(fuzz_${name} REUSE_FROM oxlen_fuzz_pch)
    endif()
    add_test(NAME fuzz_replay_${name}
             COMMAND fuzz_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    oxlen_test_environment(environment)
    set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT "${environment}" LABELS "fuzz_replay;fuzz_${name}"
                                                          PROCESSORS ${OXLEN_TEST_BUSY})
  endif()
endfunction()

# oxlen_bench(<name> LIBS <targets...>): bench/<name>.cpp with Google Benchmark.
# OWN_MAIN: the bench brings its main (bench/InterleavedMain.h).
function(oxlen_bench name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "LIBS" ${ARGN})
  add_executable(bench_${name} ${PROJECT_SOURCE_DIR}/bench/${name}.cpp)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_OWN_MAIN)
    target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  else()
    target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  endif()
endfunction()
