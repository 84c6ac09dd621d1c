# The Windows program, cross-built with mingw-w64: the build machine's generators, the header-only
# libraries from the build machine's headers, and kavet_windows_program() for kavet.exe with its
# resources.

# The whole program needs the libraries cross-built from Debian's sources; without them only the
# operating-system services and their tests are built.
# pkg-config must never offer the build machine's own libraries to the cross build.
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_BINARY_DIR}/no-libraries)
endif()
pkg_check_modules(_kavet_cross QUIET libsodium libbrotlidec libbrotlienc icu-uc libzip libcurl)
if(_kavet_cross_FOUND)
  set(KAVET_WINDOWS_PROGRAM ON)
else()
  set(KAVET_WINDOWS_PROGRAM OFF)
  message(STATUS "Cross-built libraries not found: building the Windows services without kavet.exe")
  return()
endif()

# ---- generators --------------------------------------------------------------------------------
# tools/ is built for the build machine in a build folder of its own, and its programs run from there.
include(ExternalProject)
# Every generator is tools/gen_*.cpp, built as a program of that name.
file(GLOB _generators CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/gen_*.cpp)
set(KAVET_HOST_TOOLS)
foreach(_source IN LISTS _generators)
  get_filename_component(_tool ${_source} NAME_WE)
  list(APPEND KAVET_HOST_TOOLS ${_tool})
endforeach()
set(_host_dir ${CMAKE_BINARY_DIR}/host-tools)
set(_host_programs)
foreach(_tool IN LISTS KAVET_HOST_TOOLS)
  list(APPEND _host_programs ${_host_dir}/tools/${_tool})
endforeach()
ExternalProject_Add(kavet_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${_host_dir}
  # The build machine's own libraries, whatever the cross build's pkg-config looks at.
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
                    --unset=PKG_CONFIG_SYSROOT_DIR
                    ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${_host_dir} -G Ninja -DCMAKE_BUILD_TYPE=Release
                    -DKAVET_BUILD_TESTS=OFF -DKAVET_BUILD_BENCH=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${_host_dir} --target ${KAVET_HOST_TOOLS}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${_host_programs}
  USES_TERMINAL_BUILD ON)
foreach(_tool IN LISTS KAVET_HOST_TOOLS)
  add_executable(${_tool} IMPORTED GLOBAL)
  set_target_properties(${_tool} PROPERTIES IMPORTED_LOCATION ${_host_dir}/tools/${_tool})
  add_dependencies(${_tool} kavet_host_tools)
endforeach()

# ---- header-only libraries ---------------------------------------------------------------------
# fmt (header-only mode), nlohmann-json and Asio come from the build machine's Debian headers. Only
# their own folders are put on the include path, never /usr/include as a whole, whose C library
# headers are not the target's.
set(_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_headers})
foreach(_entry nlohmann fmt asio asio.hpp)
  if(NOT EXISTS ${_headers}/${_entry})
    file(CREATE_LINK /usr/include/${_entry} ${_headers}/${_entry} SYMBOLIC)
  endif()
endforeach()
set(_packages ${CMAKE_BINARY_DIR}/host-packages)
file(WRITE ${_packages}/fmt/fmtConfig.cmake "
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_headers}
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endif()
")
file(WRITE ${_packages}/nlohmann_json/nlohmann_jsonConfig.cmake "
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_headers})
endif()
")
set(fmt_DIR ${_packages}/fmt CACHE PATH "" FORCE)
set(nlohmann_json_DIR ${_packages}/nlohmann_json CACHE PATH "" FORCE)
target_include_directories(kavet_options INTERFACE ${_headers})

# ---- the program -------------------------------------------------------------------------------
# The main thread's stack reservation of the Windows program, in bytes.
set(KAVET_MAIN_STACK_RESERVE 1048576)

# kavet_windows_program(NAME [SETTINGS <object library>]): NAME.exe, a GUI program whose main thread
# reserves a 1 MiB stack, with the program file's resources (icon group, manifest, version information)
# and, after linking, the installer kind written into its data section and the debug sections moved to
# NAME.exe.debug beside it. SETTINGS are build settings of its own (cmake/KavetBuildConfig.cmake) in
# place of the product's.
function(kavet_windows_program name)
  cmake_parse_arguments(arg "" "SETTINGS" "" ${ARGN})
  set(KAVET_RC_ICON ${PROJECT_SOURCE_DIR}/icons/icon.ico)
  set(KAVET_RC_MANIFEST ${PROJECT_SOURCE_DIR}/src/resources/kavet.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/generated/kavet.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/resources/kavet.rc.in ${rc} @ONLY)
  # windres does not see the files that the script names.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${KAVET_RC_ICON};${KAVET_RC_MANIFEST}")
  add_executable(${name} WIN32 ${PROJECT_SOURCE_DIR}/src/main.cpp ${rc})
  target_link_libraries(${name} PRIVATE ${arg_SETTINGS} kavet_shell kavet_context kavet_plugins kavet_framework_win32)
  # SizeOfStackReserve in the program file's header; mingw's default would be 2 MiB.
  target_link_options(${name} PRIVATE -Wl,--stack,${KAVET_MAIN_STACK_RESERVE})
  kavet_mark_bundle_kind(${name} NSS)
  kavet_split_debug_info(${name})
endfunction()

# kavet_split_debug_info(TARGET): after TARGET is linked (and marked), its debug sections and symbols go
# to TARGET.exe.debug, which the program file names in a .gnu_debuglink section for debuggers; the
# program file itself keeps none. The cross-built libraries bring debug information of their own even
# to a release build.
function(kavet_split_debug_info target)
  set(program $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${program} ${program}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${program}.debug ${program}
    COMMENT "Moving the debug information of ${target} to its .debug file" VERBATIM)
endfunction()

# kavet_mark_bundle_kind(TARGET CODE): after TARGET is linked, its data section ".kvbndl" carries the
# installer kind CODE (NSS for the NSIS installer, MSI), which the app facility's bundle_type reads.
function(kavet_mark_bundle_kind target code)
  add_dependencies(${target} gen_bundle_kind)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND gen_bundle_kind $<TARGET_FILE:${target}> ${code}
    COMMENT "Marking ${target} as installer kind ${code}" VERBATIM)
endfunction()
