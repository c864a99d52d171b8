# Build helpers shared by every folder.

# Adds every direct sub-folder of `root` that has a CMakeLists.txt. In a sanitizer tree
# the libraries are left out of "all" so that only what the chosen tests link is built;
# EXCLUDE_FROM_ALL leaves them out in every tree (their targets can still be built by name).
function(vorelink_add_children root)
  set(exclude OFF)
  if("EXCLUDE_FROM_ALL" IN_LIST ARGN)
    set(exclude ON)
  endif()
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${root}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      if(exclude OR (VORELINK_SANITIZE AND NOT root STREQUAL "tests"))
        add_subdirectory("${child}" EXCLUDE_FROM_ALL)
      else()
        add_subdirectory("${child}")
      endif()
    endif()
  endforeach()
endfunction()

# The precompiled headers. Only system headers go in, named with angle brackets: the
# generated header then holds no path of this checkout, so the compiler cache serves its
# .gch (and with it every unit that includes it) to a clone in another folder too.
set(VORELINK_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <thread> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

# Test units compile at -O0 in the Release tree: they check behaviour, which optimisation
# must not change, and most of their code runs once. Sanitizer trees keep one level for
# all their units (see the top CMakeLists).
if(NOT VORELINK_SANITIZE)
  set(VORELINK_TEST_COMPILE_OPTIONS -O0)
endif()

# Two targets that only build a precompiled header: vorelink_pch for every library and
# vorelink_test_pch (with GoogleTest, at the tests' level) for every test. A unit may only
# use a .gch built with the same optimisation level, so the two cannot be one.
function(vorelink_precompiled_headers)
  set(stub "${CMAKE_BINARY_DIR}/vorelink_pch_stub.cpp")
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "// Compiled only so that its target builds the precompiled header.\n")
  endif()
  add_library(vorelink_pch STATIC "${stub}")
  target_link_libraries(vorelink_pch PUBLIC fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(vorelink_pch PRIVATE ${VORELINK_PCH_HEADERS})

  add_library(vorelink_test_pch STATIC "${stub}")
  target_link_libraries(vorelink_test_pch PUBLIC fmt::fmt nlohmann_json::nlohmann_json Threads::Threads GTest::gtest)
  target_compile_options(vorelink_test_pch PRIVATE ${VORELINK_TEST_COMPILE_OPTIONS})
  target_precompile_headers(vorelink_test_pch PRIVATE ${VORELINK_PCH_HEADERS} <gtest/gtest.h>)
endfunction()

# vorelink_use_pch(<target>): the target's units include the libraries' precompiled header.
# The header was built with fmt's, JSON's and the thread library's definitions and flags;
# a unit without them could not use it, so the target gets them too.
function(vorelink_use_pch target)
  target_link_libraries(${target} PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(${target} REUSE_FROM vorelink_pch)
endfunction()

# vorelink_test_code(<target>): a library or program of the tests (a simulator, a fixture,
# a test server) compiles like the test units: at their level, on their precompiled header.
function(vorelink_test_code target)
  target_link_libraries(${target} PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads GTest::gtest)
  target_compile_options(${target} PRIVATE ${VORELINK_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM vorelink_test_pch)
endfunction()

# vorelink_library(<name> [SOURCES files...] [DEPS libs...])
# One static library named vorelink_<name>, from every .cpp below the current folder or,
# for a folder that holds a few layers, from the SOURCES given.
function(vorelink_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_library(vorelink_${name} STATIC ${sources})
  target_include_directories(vorelink_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(vorelink_${name} PUBLIC ${ARG_DEPS} fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  vorelink_use_pch(vorelink_${name})
endfunction()

# vorelink_test(<name> SOURCES files... [LIBS libs...] [LABELS unit|integration|browser]
#               [THREADS] [ASAN] [TIMEOUT s] [COST s])
# Unit tests also run in the ASan/UBSan tree; THREADS tests also in the TSan tree; ASAN
# adds a non-unit test to the ASan tree. COST is the test's usual run time in seconds:
# ctest -j starts the costly tests first so that a long browser test does not begin last
# and hold the run up alone (ctest replaces it with the measured time once it has run).
function(vorelink_test name)
  cmake_parse_arguments(ARG "THREADS;ASAN" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  vorelink_test_runs_here(here "${ARG_THREADS}" "${ARG_ASAN}" "${ARG_LABELS}")
  if(here)
    vorelink_test_program(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
    vorelink_test_entry(${name} COMMAND ${name} LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST})
  endif()
endfunction()

# vorelink_test_runs_here(<out> <threads> <asan> <labels>): whether a test with these
# options (true or false, and its labels) runs in this tree; see vorelink_test.
function(vorelink_test_runs_here out threads asan labels)
  set(here TRUE)
  if(VORELINK_SANITIZE STREQUAL "address" AND NOT ("unit" IN_LIST labels OR asan))
    set(here FALSE)
  elseif(VORELINK_SANITIZE STREQUAL "thread" AND NOT threads)
    set(here FALSE)
  endif()
  set(${out} ${here} PARENT_SCOPE)
endfunction()

# vorelink_test_program(<name> SOURCES files... [LIBS libs...]): a test program on GoogleTest,
# compiled like every test. vorelink_test makes one per test; a program that several ctest
# entries share (each with its own filter) is made with this and vorelink_test_entry.
function(vorelink_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  vorelink_test_code(${name})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    VORELINK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORELINK_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# vorelink_test_entry(<name> COMMAND command... LABELS labels... [TIMEOUT s] [COST s]): one
# ctest entry, run in the current binary folder (options as for vorelink_test).
function(vorelink_test_entry name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "COMMAND;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_COST)
    set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()

# Unity builds. A unit's fixed cost (loading the precompiled header, parsing this project's
# headers, instantiating the same templates again) was most of the build, so every target's
# .cpp units are compiled in batches: generated files that include VORELINK_UNITY_BATCH
# units each. The generated files name their units by a path relative to themselves, so
# they read the same in every clone and the compiler cache serves them to a clone in
# another folder too (CMake's own unity files name each unit by its absolute path).
# Units of one target share a batch: helpers in anonymous namespaces must have a name of
# their own across the target, and a file-scope `using` or macro must not leak. Build with
# -DVORELINK_UNITY=OFF to compile every unit alone (a quicker rebuild of one edited file).
option(VORELINK_UNITY "Compile each target's units in batches" ON)
set(VORELINK_UNITY_BATCH 8 CACHE STRING "Units per batch in a unity build")

function(vorelink_unity target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  get_target_property(bin_dir ${target} BINARY_DIR)
  if(NOT sources)
    return()
  endif()
  set(units)
  set(kept)
  foreach(s IN LISTS sources)
    get_source_file_property(generated "${s}" TARGET_DIRECTORY ${target} GENERATED)
    if(s MATCHES "\\.cpp$" AND NOT generated AND NOT s MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY "${src_dir}" NORMALIZE OUTPUT_VARIABLE abs)
      list(APPEND units "${abs}")
    else()
      list(APPEND kept "${s}")
    endif()
  endforeach()
  list(LENGTH units count)
  if(count LESS 2)
    return()
  endif()
  list(SORT units)
  set(out_dir "${bin_dir}/${target}.unity")
  set(batches)
  set(start 0)
  while(start LESS count)
    list(SUBLIST units ${start} ${VORELINK_UNITY_BATCH} batch_units)
    set(content "")
    foreach(unit IN LISTS batch_units)
      file(RELATIVE_PATH rel "${out_dir}" "${unit}")
      string(APPEND content "#include \"${rel}\"\n")
    endforeach()
    math(EXPR index "${start} / ${VORELINK_UNITY_BATCH}")
    # Written only when its text changes, so reconfiguring rebuilds nothing.
    file(CONFIGURE OUTPUT "${out_dir}/unity_${index}.cpp" CONTENT "${content}")
    list(APPEND batches "${out_dir}/unity_${index}.cpp")
    math(EXPR start "${start} + ${VORELINK_UNITY_BATCH}")
  endwhile()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
  # g++ leaves out this warning for the main file, where a type with internal linkage
  # inside another is harmless; in a batch every unit is an included file.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Applies vorelink_unity to every target below `dir`.
function(vorelink_unity_below dir)
  if(NOT VORELINK_UNITY)
    return()
  endif()
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    vorelink_unity(${t})
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    vorelink_unity_below("${d}")
  endforeach()
endfunction()
