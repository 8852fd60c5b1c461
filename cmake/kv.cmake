# kv_library(name SOURCES ... DEPS ...): a subsystem library with src/ as include root.
function(kv_library name)
  cmake_parse_arguments(KV "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${KV_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${KV_DEPS})
  # sources, protect and workbook call into each other; let the linker pass over the group again.
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
endfunction()

# kv_test(name SOURCES ... DEPS ... [LABELS ...]): one GoogleTest executable registered with ctest.
function(kv_test name)
  cmake_parse_arguments(KV "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${KV_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/probe_switch.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${KV_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "KV_BUILD_DIR=${CMAKE_BINARY_DIR};KV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(KV_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${KV_LABELS}")
  endif()
endfunction()
