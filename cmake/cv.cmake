# cv_library(NAME <target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library of one top-level folder. Includes are rooted at the
# repository, so code writes #include "core/json.h".
function(cv_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# cv_test(NAME <binary> SOURCES ... [DEPS ...])
# One GoogleTest binary, registered with CTest as a single test so the
# whole suite runs in parallel across binaries.
# SHARDS n runs the suite as n CTest entries (GoogleTest's own sharding), so
# a suite of long waits doesn't hold up the whole run on one core.
function(cv_test)
  cmake_parse_arguments(A "" "NAME;SHARDS" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The test sources themselves need no speed: -Og compiles GoogleTest's
  # templates in well under half the time of -O2.
  target_compile_options(${A_NAME} PRIVATE -Og)
  if(CV_TEST_BUILD)
    set_target_properties(${A_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  # Engines started at below-normal priority keep pace on a loaded machine.
  set(env "CV_SOURCE_DIR=${CMAKE_SOURCE_DIR};CV_BINARY_DIR=${CMAKE_BINARY_DIR};CV_BELOW_NORMAL_NICE=0")
  if(NOT A_SHARDS)
    add_test(NAME ${A_NAME} COMMAND ${A_NAME} --gtest_brief=1)
    set_tests_properties(${A_NAME} PROPERTIES TIMEOUT 600 ENVIRONMENT "${env}")
    return()
  endif()
  math(EXPR last "${A_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${A_NAME}_${i} COMMAND ${A_NAME} --gtest_brief=1)
    set_tests_properties(${A_NAME}_${i} PROPERTIES TIMEOUT 600
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# cv_module(NAME <lib name> SOURCES ... [DEPS ...] USED_BY <target> [TEST_ONLY])
# A library family loaded on first use (platform/lazy_module.h): a MODULE
# library lib<NAME>.so in the build's one module folder, linked against the
# family, which the program itself never links. USED_BY builds it with the
# target that loads it. Every module but the TEST_ONLY ones is one of the
# program's files: the global property CV_PROGRAM_MODULES lists them for the
# installer's payload (setup/).
set(CV_MODULE_DIR ${CMAKE_BINARY_DIR}/lib)
function(cv_module)
  cmake_parse_arguments(A "TEST_ONLY" "NAME;USED_BY" "SOURCES;DEPS" ${ARGN})
  add_library(${A_NAME} MODULE ${A_SOURCES})
  if(NOT A_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY CV_PROGRAM_MODULES ${A_NAME})
  endif()
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  set_target_properties(${A_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CV_MODULE_DIR})
  if(A_USED_BY)
    add_dependencies(${A_USED_BY} ${A_NAME})
  endif()
endfunction()

# cv_engine(<target>): a program of our own that the program starts (the
# cut-out and subtitle engines). Found beside the program when installed, so
# it is one of the program's files: CV_PROGRAM_ENGINES lists them for the
# program's target (app/) and the installer's payload (setup/).
function(cv_engine target)
  set_property(GLOBAL APPEND PROPERTY CV_PROGRAM_ENGINES ${target})
endfunction()

# cv_join_files and cv_embed_files: files carried inside the program.
include(${CMAKE_CURRENT_LIST_DIR}/embed.cmake)
