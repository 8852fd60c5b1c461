# The standard headers most sources include, precompiled once (by kv_std_headers) and reused by
# every library.
add_library(kv_std_headers OBJECT ${CMAKE_CURRENT_LIST_DIR}/std_headers.cpp)
# Each function of src/ in a section of its own, so that a link with --gc-sections can tell which
# of them the program never reaches (scripts/check_unused_functions.py); the program's own link
# keeps every section, as before.
set(KV_LIBRARY_COMPILE_OPTIONS -ffunction-sections)
target_compile_options(kv_std_headers PRIVATE ${KV_LIBRARY_COMPILE_OPTIONS})
target_precompile_headers(kv_std_headers PRIVATE
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <thread> <tuple> <utility> <vector>)

# kv_library(name SOURCES ... DEPS ...): a subsystem library with src/ as include root.
function(kv_library name)
  cmake_parse_arguments(KV "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${KV_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${KV_DEPS} PRIVATE kv_outside_rooms)
  target_compile_options(${name} PRIVATE ${KV_LIBRARY_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM kv_std_headers)
endfunction()

# Every library of src/ is compiled as a file outside each closed room but its own (kv_room below).
add_library(kv_outside_rooms INTERFACE)

# kv_room(name FOLDER ... SOURCES ... DEPS ... HEADERS ... CLIENT ... CLIENT_FILES ... [INCLUDE_DIRS ...]):
# the closed room FOLDER of a layer (docs/layout.md), as an object library that its layer's library
# links privately (its objects become part of that library), linking its engine's client library
# privately: CLIENT the client's targets, CLIENT_FILES the libraries they link, HEADERS the client's
# headers and INCLUDE_DIRS the folders they are in. A header outside the compiler's default path is
# then on no other target's path. One on it (sqlite3.h, sybdb.h, pg_query.h) cannot be kept from any
# target, so every other library of src/ is compiled with the client's names poisoned
# (-D<name>=<name>_called_outside_<room>, written by cmake/room_client_calls.py from the headers and
# the libraries): a call of the client there, or a declaration of it written by hand, does not link
# (tests/tools/room_reach_test.py plants calls from outside). The tests call the clients freely.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(kv_room name)
  cmake_parse_arguments(KV "" "FOLDER" "SOURCES;DEPS;HEADERS;CLIENT;CLIENT_FILES;INCLUDE_DIRS" ${ARGN})
  set(names ${CMAKE_BINARY_DIR}/rooms/${name}.outside)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/room_client_calls.py ${names} --room ${KV_FOLDER}
            --compiler ${CMAKE_CXX_COMPILER} --nm ${CMAKE_NM} --include-dirs ${KV_INCLUDE_DIRS}
            --headers ${KV_HEADERS} --libraries ${KV_CLIENT_FILES}
    RESULT_VARIABLE failed ERROR_VARIABLE why OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "${name}: ${why}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/cmake/room_client_calls.py ${KV_CLIENT_FILES})
  # The list's own name changes with what it holds, so that every file compiled with it is
  # compiled again when the client's names change.
  file(MD5 ${names} digest)
  string(SUBSTRING ${digest} 0 12 digest)
  set(named ${CMAKE_BINARY_DIR}/rooms/${name}.${digest}.outside)
  file(GLOB stale ${CMAKE_BINARY_DIR}/rooms/${name}.*.outside)
  list(REMOVE_ITEM stale ${named})
  if(stale)
    file(REMOVE ${stale})
  endif()
  configure_file(${names} ${named} COPYONLY)
  target_compile_options(kv_outside_rooms INTERFACE $<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,${name}>>:@${named}>)

  add_library(${name} OBJECT ${KV_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${KV_DEPS} PRIVATE ${KV_CLIENT} kv_outside_rooms)
  target_compile_options(${name} PRIVATE ${KV_LIBRARY_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM kv_std_headers)
endfunction()

# Time limits of the tests: a test that hangs ends at its limit. A limit holds on a machine whose
# every processor is busy once over: ctest multiplies it by the run's factor, E2E_WAIT_SCALE
# (`make test` chooses it from the machine; 1 unless set), and bounds the product by
# KV_TEST_TIME_LIMIT_MOST seconds (tests/time_limits reads them all once every test is known).
set(KV_TEST_TIME_LIMIT 300 CACHE STRING "Seconds a test may run on a busy machine, before the run's factor")
set(KV_TEST_TIME_LIMIT_MOST 1200 CACHE STRING "Seconds no test may run, whatever the run's factor")
# kv_time_limit(test seconds): the limit of `test` where KV_TEST_TIME_LIMIT is not its own.
function(kv_time_limit test seconds)
  set_property(GLOBAL APPEND PROPERTY KV_TEST_TIME_LIMITS "${test}=${seconds}")
endfunction()

# kv_test(name SOURCES ... DEPS ... [LABELS ...]): a GoogleTest suite registered with ctest as `name`.
# The suites of one test folder are linked into one program, `<folder>_tests` (folders nest as
# `a_b_tests`), through the object library `name`: compile definitions, dependencies and target
# dependencies set on `name` apply to its sources and reach the program. ctest runs `name` as the
# program with `--kv-test-sources=` its own sources, so only the tests they define run, in a
# process of their own, as when each suite was a program (tests/support/test_main.cpp).
function(kv_test name)
  cmake_parse_arguments(KV "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" program "${folder}_tests")
  if(NOT TARGET ${program})
    add_executable(${program})
    target_link_libraries(${program} PRIVATE kv_test_main)
  endif()

  add_library(${name} OBJECT ${KV_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PUBLIC ${KV_DEPS} GTest::gtest Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM kv_test_main)
  target_link_libraries(${program} PRIVATE ${name})

  set(files)
  foreach(source IN LISTS KV_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE file)
    if(file MATCHES ",")
      message(FATAL_ERROR "kv_test(${name}): a comma in a source path cannot be passed to --kv-test-sources: ${file}")
    endif()
    list(APPEND files ${file})
  endforeach()
  list(JOIN files "," files)
  add_test(NAME ${name} COMMAND ${program} --kv-test-sources=${files})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "KV_BUILD_DIR=${CMAKE_BINARY_DIR};KV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(KV_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${KV_LABELS}")
  endif()
endfunction()
