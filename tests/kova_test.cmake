find_package(GTest REQUIRED)
include(GoogleTest)

add_library(kova_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/common/test_main.cpp
                                  ${CMAKE_SOURCE_DIR}/tests/common/test_util.cpp)
target_include_directories(kova_test_main PUBLIC ${CMAKE_SOURCE_DIR}/tests/common)
target_link_libraries(kova_test_main PUBLIC GTest::gtest Threads::Threads)
target_compile_definitions(kova_test_main PUBLIC
  KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KOVA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  KOVA_LIB_DIR="${CMAKE_BINARY_DIR}/lib")

# kova_add_test(name SOURCES a.cpp ... LINK lib ... [THREADED] [TSAN_OPTIONS opts])
# Every test case runs as its own process in a fresh temporary folder that is
# also HOME (see tests/common/test_main.cpp). THREADED: its cases run code on
# more than one thread (a process it starts counts too); they carry the label
# "threaded" and the target comes under threaded_tests, which the
# ThreadSanitizer tree builds and runs. TSAN_OPTIONS apply in that tree only.
function(kova_add_test name)
  cmake_parse_arguments(T "THREADED" "TIMEOUT;TSAN_OPTIONS" "SOURCES;LINK" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_THREADED)
    list(APPEND props LABELS threaded)
    set_property(GLOBAL APPEND PROPERTY KOVA_THREADED_TESTS ${name})
  endif()
  if(KOVA_TSAN)
    # Any report fails the case at once, in the test or a process it starts;
    # tests/tsan.supp lists the reports that are not races. Options already
    # in the environment win (CMake 3.22 and later).
    set(opts halt_on_error=1 suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp ${T_TSAN_OPTIONS})
    list(JOIN opts ":" opts)
    if(CMAKE_VERSION VERSION_LESS 3.22)
      list(APPEND props ENVIRONMENT TSAN_OPTIONS=${opts})
    else()
      list(APPEND props ENVIRONMENT_MODIFICATION TSAN_OPTIONS=path_list_prepend:${opts})
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  # Our library first, the engine after it (see README).
  target_link_libraries(${name} PRIVATE ${T_LINK} kova_test_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# kova_missing_tool_test(name what): in place of a test whose tool or library
# was not found. It fails saying so rather than vanish: scripts/test installs
# everything a test calls (scripts/packages.txt).
function(kova_missing_tool_test name what)
  add_test(NAME ${name}
           COMMAND sh -c "echo '${name}: ${what} is missing (scripts/install-deps installs it)' >&2; exit 1")
endfunction()
