# Build helpers shared by every folder.

# Adds every direct sub-folder of `root` that has a CMakeLists.txt. In a sanitizer tree
# the libraries are left out of "all" so that only what the chosen tests link is built.
function(vorelink_add_children root)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${root}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      if(VORELINK_SANITIZE AND NOT root STREQUAL "tests")
        add_subdirectory("${child}" EXCLUDE_FROM_ALL)
      else()
        add_subdirectory("${child}")
      endif()
    endif()
  endforeach()
endfunction()

# vorelink_library(<name> [DEPS libs...] [PUBLIC_DEPS libs...])
# One static library from every .cpp below the current folder, named vorelink_<name>.
function(vorelink_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(vorelink_${name} STATIC ${sources})
  target_include_directories(vorelink_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(vorelink_${name} PUBLIC ${ARG_DEPS} fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
endfunction()

# vorelink_test(<name> SOURCES files... [LIBS libs...] [LABELS unit|integration|browser]
#               [THREADS] [ASAN] [TIMEOUT s])
# Unit tests also run in the ASan/UBSan tree; THREADS tests also in the TSan tree; ASAN
# adds a non-unit test to the ASan tree.
function(vorelink_test name)
  cmake_parse_arguments(ARG "THREADS;ASAN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(VORELINK_SANITIZE STREQUAL "address")
    if(NOT ("unit" IN_LIST ARG_LABELS OR ARG_ASAN))
      return()
    endif()
  elseif(VORELINK_SANITIZE STREQUAL "thread")
    if(NOT ARG_THREADS)
      return()
    endif()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    VORELINK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORELINK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
