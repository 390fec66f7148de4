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

# kova_add_test(name SOURCES a.cpp ... LINK lib ... [TSAN_OPTIONS opts])
# Every test case runs as its own process in a fresh temporary folder that is
# also HOME (see tests/common/test_main.cpp). TSAN_OPTIONS apply in the
# ThreadSanitizer build only.
function(kova_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;TSAN_OPTIONS" "SOURCES;LINK" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env)
  if(KOVA_TSAN AND T_TSAN_OPTIONS)
    set(env ENVIRONMENT TSAN_OPTIONS=${T_TSAN_OPTIONS})
  endif()
  add_executable(${name} ${T_SOURCES})
  # Our library first, the engine after it (see README).
  target_link_libraries(${name} PRIVATE ${T_LINK} kova_test_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${env})
endfunction()

# kova_missing_tool_test(name what): in place of a test whose tool or library
# was not found. It fails saying so rather than vanish: scripts/test installs
# everything a test calls (scripts/packages.txt).
function(kova_missing_tool_test name what)
  add_test(NAME ${name}
           COMMAND sh -c "echo '${name}: ${what} is missing (scripts/install-deps installs it)' >&2; exit 1")
endfunction()
