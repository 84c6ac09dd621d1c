# Shared warning flags and small helpers for the per-folder CMakeLists files.

add_library(kavet_options INTERFACE)
target_compile_options(kavet_options INTERFACE -Wall -Wextra $<$<BOOL:${KAVET_WERROR}>:-Werror>)
target_include_directories(kavet_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(kavet_options INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# A unity build (the CI presets: CMAKE_UNITY_BUILD) compiles several files of a target as one, so that the
# JSON library's and GoogleTest's templates are instantiated once per batch instead of once per file.
# Each file is then included like a header, and GCC's warning about a type of a file's anonymous
# namespace inside a coroutine frame, which is meant for headers, no longer applies. With more code inlined
# across files, GCC 12 also takes the release of an Asio coroutine frame (the frame type's own operator
# new and delete) for a mismatched pair; the other builds keep that warning, and AddressSanitizer checks
# the real pairs at run time.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kavet_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage -Wno-mismatched-new-delete>)
endif()
# The program's copies of inline functions (libstdc++'s shared_ptr release among them) stay its own. A
# library that defines the same function, as the web engine does, otherwise calls the program's copy,
# and in a sanitizer build that copy checks the engine's objects, which carry no type information.
if(NOT WIN32)
  target_compile_options(kavet_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
endif()

# kavet_library(NAME GLOB_DIR [DEPS ...]): a static library of every .cpp in one folder.
function(kavet_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC kavet_options ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE kavet_options ${ARG_DEPS})
  endif()
endfunction()

# kavet_test(NAME DIR [DEPS ...]): one GoogleTest binary of every .cpp in a tests folder.
function(kavet_test name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE kavet_options ${ARG_DEPS} GTest::gmock_main GTest::gtest)
  target_compile_definitions(${name} PRIVATE
    KAVET_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KAVET_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Includes every *.cmake fragment of a folder, so that each generator keeps its rules in a file of its own.
macro(kavet_include_fragments dir)
  file(GLOB _fragments CONFIGURE_DEPENDS ${dir}/*.cmake)
  foreach(_fragment IN LISTS _fragments)
    include(${_fragment})
  endforeach()
endmacro()
