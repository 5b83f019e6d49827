# Shared target helpers: one library per source folder, one test binary per test folder.

set(MB_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# The test build compiles each target's own sources a few at a time as one file: most of a
# file's compile time there is parsing the Qt, GoogleTest and standard headers, which a batch
# parses once. The batch files name their sources relative to the tree, so the compiler cache
# serves another clone too. The program's build compiles file by file, which keeps every file
# honest about its own includes.
option(MB_UNITY "compile each target's sources in batches" OFF)
set(MB_UNITY_BATCH 8 CACHE STRING "sources per batch of a unity build")
include(${CMAKE_CURRENT_LIST_DIR}/UnityBatches.cmake)

# Called at the end of the folder that defines `target`, when every source property is set:
# a source with options, definitions or include folders of its own stays a file of its own.
# A source of another folder is batched too: what its own folder sets on it does not reach a
# target defined here. tools/unity-batches keeps files that define the same name apart.
function(mb_unity_batches target)
  get_target_property(srcs ${target} SOURCES)
  set(eligible "")
  foreach(s ${srcs})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT abs MATCHES "\\.cpp$" OR NOT abs MATCHES "^${PROJECT_SOURCE_DIR}/")
      continue()
    endif()
    set(own FALSE)
    foreach(p COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION GENERATED)
      get_source_file_property(v ${abs} ${p})
      if(v)
        set(own TRUE)
      endif()
    endforeach()
    if(NOT own)
      list(APPEND eligible ${abs})
    endif()
  endforeach()
  list(LENGTH eligible count)
  if(count LESS 2)
    return()
  endif()
  mb_unity_plan(batches ROOT ${PROJECT_SOURCE_DIR} FOLDER ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity
    SOURCES ${eligible})
  if(batches)
    set_source_files_properties(${batches_BATCHED} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${batches})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# Defers the batching of `target`, and its use of the compiled common headers, to the end of
# the calling folder.
function(mb_unity target)
  if(MB_UNITY OR MB_PRECOMPILED)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL mb_target_done [[${target}]])")
  endif()
endfunction()

function(mb_target_done target)
  if(MB_UNITY)
    mb_unity_batches(${target})
  endif()
  mb_precompiled_use(${target})
endfunction()

# mb_library(<name> [PUBLIC <targets>...] [PRIVATE <targets>...] [DEPS <targets>...] [EXCLUDE <files>...])
# Builds every .cpp/.h in the calling folder into a static library. PUBLIC: what the
# folder's headers include, passed on to its dependents; PRIVATE: what only its sources
# include. DEPS is PUBLIC. tools/check-floors holds these lists to the includes.
function(mb_library name)
  cmake_parse_arguments(A "" "" "DEPS;PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(e ${A_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${e})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_PUBLIC} PRIVATE ${A_PRIVATE})
  target_compile_options(${name} PRIVATE ${MB_WARNINGS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON POSITION_INDEPENDENT_CODE ON)
  mb_unity(${name})
endfunction()

# mb_test(<name> [SERIAL] [ALONE] [FULL_LEAK_STACKS <why>] [LOCK <resources>...] [DEPS <targets>...] [ENV <VAR=value>...] [LABELS <labels>...])
# Builds every .cpp in the calling folder into one GoogleTest binary and registers its cases.
# SERIAL: the binary's cases never run at the same time as each other under ctest -j
# (for tests that look at the machine's other processes). ALONE: each case runs with no other
# test at all beside it (for timing that other tests' load would disturb). FULL_LEAK_STACKS:
# the sanitizer build records where each allocation came from with the slower unwinder, which walks
# on through Qt's own frames (Qt is built without frame pointers), so that a suppression can name
# the Qt function that keeps the memory rather than a whole library. LOCK: a shared resource (the X
# display's clipboard and keyboard, the test sound server) that no two binaries use at once.
function(mb_test name)
  cmake_parse_arguments(A "SERIAL;ALONE" "FULL_LEAK_STACKS" "DEPS;ENV;LABELS;LOCK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE mb_test_support ${A_DEPS})
  target_compile_options(${name} PRIVATE ${MB_WARNINGS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  mb_unity(${name})
  # gtest_discover_tests flattens its PROPERTIES into one list, so a list-valued property
  # (two locks, two variables) would lose all but its first item. The list-valued ones are
  # set by a second include that runs after discovery, on the names it found.
  set(env QT_QPA_PLATFORM=offscreen ${A_ENV})
  set(locks ${A_LOCK})
  if(A_SERIAL)
    list(APPEND locks ${name})
  endif()
  set(list_props "ENVIRONMENT [==[${env}]==]")
  if(locks)
    string(APPEND list_props " RESOURCE_LOCK [==[${locks}]==]")
  endif()
  if(A_LABELS)
    string(APPEND list_props " LABELS [==[${A_LABELS}]==]")
  endif()
  if(A_ALONE)
    string(APPEND list_props " RUN_SERIAL TRUE")
  endif()
  if(MB_SANITIZE AND A_FULL_LEAK_STACKS)
    string(APPEND list_props " ENVIRONMENT_MODIFICATION [==[ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0]==]")
  endif()
  # The slowest cases take about a minute on two busy cores: a case that hangs is stopped
  # after five, and each of its repeats costs five minutes, not ten.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_list_properties.cmake")
  file(WRITE "${list_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${list_props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${list_file}")
endfunction()
