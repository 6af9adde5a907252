# cv_library(NAME <target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library of one top-level folder. Includes are rooted at the
# repository, so code writes #include "core/json.h".
function(cv_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  # The test build compiles a library's sources a few to a file: each file
  # reads the JSON and standard headers once for its whole batch. File-local
  # names therefore stay distinct within a folder's library.
  if(CV_TEST_BUILD)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL cv_batch_sources ${A_NAME})")
  endif()
endfunction()

# A rewrite would make ninja compile the batch again on every configure.
function(cv_write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

# cv_batch_sources(<target>): the test build's batches, CV_UNITY_BATCH sources
# to a generated file in source order (SKIP_UNITY_BUILD_INCLUSION keeps a
# source on its own, as do a source's own flags or dependencies). Unlike
# CMake's UNITY_BUILD, the generated files include their sources by the path
# from the repository root, so they read the same
# in every clone and the compiler cache (CCACHE_BASEDIR) shares them between
# clones. Deferred to the end of the folder's CMakeLists.txt, which may set
# source properties after declaring the target.
function(cv_batch_sources target)
  get_target_property(sources ${target} SOURCES)
  set(kept "")
  set(batch "")
  set(count 0)
  set(index 0)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
  foreach(src IN LISTS sources)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # A source with flags or dependencies of its own stays alone, as in
    # CMake's unity builds: a batch would drop them.
    set(skip OFF)
    foreach(prop SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
        INCLUDE_DIRECTORIES OBJECT_DEPENDS)
      get_source_file_property(value ${src} ${prop})
      if(value)
        set(skip ON)
      endif()
    endforeach()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
    if(NOT src MATCHES "\\.cpp$" OR skip OR rel MATCHES "^\\.\\." OR in_build EQUAL 0)
      list(APPEND kept ${src})
      continue()
    endif()
    string(APPEND batch "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL CV_UNITY_BATCH)
      cv_write_if_changed(${dir}/batch_${index}.cpp "${batch}")
      list(APPEND kept ${dir}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    cv_write_if_changed(${dir}/batch_${index}.cpp "${batch}")
    list(APPEND kept ${dir}/batch_${index}.cpp)
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

# The test programs of the test build share one precompiled header
# (GoogleTest, GoogleMock and the JSON headers), made once by cv_test_pch.
# GCC takes it only where the macros it was made with are the same, so every
# test program gets fmt's FMT_SHARED and -pthread's _REENTRANT (which some
# get from their libraries anyway).
function(cv_test_pch_target)
  if(TARGET cv_test_pch)
    return()
  endif()
  add_library(cv_test_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
  target_include_directories(cv_test_pch PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(cv_test_pch PRIVATE cv_core fmt::fmt GTest::gtest GTest::gmock)
  target_compile_options(cv_test_pch PRIVATE -Og -pthread)
  target_precompile_headers(cv_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    [["core/json.h"]])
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
    cmake_language(EVAL CODE "cmake_language(DEFER CALL cv_batch_sources ${A_NAME})")
    if(CV_TEST_PCH)
      cv_test_pch_target()
      target_precompile_headers(${A_NAME} REUSE_FROM cv_test_pch)
      target_link_libraries(${A_NAME} PRIVATE fmt::fmt)
      target_compile_options(${A_NAME} PRIVATE -pthread)
    endif()
  endif()
  # Engines started at below-normal priority keep pace on a loaded machine.
  set(env "CV_SOURCE_DIR=${CMAKE_SOURCE_DIR};CV_BINARY_DIR=${CMAKE_BINARY_DIR};CV_BELOW_NORMAL_NICE=0")
  if(CV_SANITIZE_THREAD)
    # Some tests fork a child that starts threads of its own (a walk's
    # helpers): the sanitizer would end such a child at its first thread.
    list(APPEND env "TSAN_OPTIONS=die_after_fork=0")
  endif()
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
# The Python engines' one regular-file open, joined in front of each engine
# the program carries.
set(CV_REGULAR_FILE_PY ${CMAKE_SOURCE_DIR}/core/py/regular_file.py)
