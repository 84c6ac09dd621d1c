# The test platform: the loopback HTTPS platform and release server that some end-to-end tests start, and
# the test programs built for it. Its settings are fixed for a build folder when the build is configured
# and compiled into those programs, which share this build's libraries (and so its flags):
#   KAVET_TEST_PORT                    the server's loopback port (a cache variable; by default one of
#                                      20000-29999 picked by the build folder's path, so that two build
#                                      folders on one machine do not meet)
#   test-platform/update-key.pub|.sec  a throw-away minisign key pair; the secret key stays in this folder
#   test-platform/ca/                  the throw-away CA that each test run makes afresh (test_platform.py);
#                                      ca.pem is the programs' extra trusted CA
#   test-platform/platform.json        all of these and the programs' paths, for the test scripts
# A test that starts the platform holds the ctest resource lock kavet_test_platform.
# The Windows build (tests/win32) has it too; its one test program is kavet_loopback.exe, kavet.exe on it.
set(KAVET_TEST_PLATFORM_DIR ${CMAKE_BINARY_DIR}/test-platform)
set(KAVET_TEST_PLATFORM ${KAVET_TEST_PLATFORM_DIR}/platform.json)

string(SHA1 folder_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${folder_hash}" 0 4 folder_hash)
math(EXPR default_port "0x${folder_hash} % 10000 + 20000")
set(KAVET_TEST_PORT ${default_port} CACHE STRING
  "Loopback port of the end-to-end tests' platform server, compiled into the test programs")
if(NOT KAVET_TEST_PORT MATCHES "^[0-9]+$" OR KAVET_TEST_PORT LESS 1 OR KAVET_TEST_PORT GREATER 65535)
  message(FATAL_ERROR "KAVET_TEST_PORT must be a port number, not \"${KAVET_TEST_PORT}\"")
endif()
set(KAVET_TEST_PLATFORM_HOST 127.0.0.1:${KAVET_TEST_PORT})

# The update key, made once for the build folder (again when a file of it is gone).
file(MAKE_DIRECTORY ${KAVET_TEST_PLATFORM_DIR})
file(CHMOD ${KAVET_TEST_PLATFORM_DIR} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(key ${KAVET_TEST_PLATFORM_DIR}/update-key)
if(NOT EXISTS ${key}.pub OR NOT EXISTS ${key}.sec)
  find_program(KAVET_MINISIGN minisign)
  if(NOT KAVET_MINISIGN)
    message(FATAL_ERROR "The end-to-end tests' update key needs minisign (scripts/setup installs it); "
                        "configure with -DKAVET_BUILD_TESTS=OFF to build without the tests")
  endif()
  file(REMOVE ${key}.pub ${key}.sec)
  execute_process(COMMAND ${KAVET_MINISIGN} -G -W -p ${key}.pub -s ${key}.sec
    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "minisign could not make the test update key: ${error}")
  endif()
endif()
file(CHMOD ${key}.sec PERMISSIONS OWNER_READ OWNER_WRITE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key}.pub ${key}.sec)
# The programs take the public-key file's text in Base64.
execute_process(COMMAND base64 -w0 ${key}.pub OUTPUT_VARIABLE public_key RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR public_key STREQUAL "")
  message(FATAL_ERROR "could not read the test update key ${key}.pub")
endif()

set(ca_file ${KAVET_TEST_PLATFORM_DIR}/ca/ca.pem)
if(WIN32)
  set(ca_file Z:${ca_file})  # the Windows programs see the build machine's files through wine's drive Z:
endif()
kavet_build_config(kavet_test_settings OBJECT
  PLATFORM_HOST ${KAVET_TEST_PLATFORM_HOST} UPDATE_HOST ${KAVET_TEST_PLATFORM_HOST} UPDATE_PUBKEY ${public_key}
  EXTRA_CA_FILE ${ca_file} WEBVIEW_RUNTIME_DOWNLOAD_URL ${KAVET_WEBVIEW_RUNTIME_DOWNLOAD_URL})

if(WIN32)
  # The Windows program on the test platform (its windows show no page: no start page of its own).
  kavet_windows_program(kavet_loopback SETTINGS kavet_test_settings)
  set_property(GLOBAL APPEND PROPERTY KAVET_TEST_PROGRAMS kavet_loopback)
else()
  # The web engine module of test programs whose web views write the page's console to standard output
  # (only tests that KAVET_E2E_ALL adds have such programs).
  if(KAVET_E2E_ALL)
    kavet_web_engine_module(kavet_webkit_console SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/start_page_console.cpp
      LINK_OPTIONS LINKER:--wrap=webkit_settings_new)
  endif()

  # kavet_test_program(NAME DIST <folder> [CONSOLE] [COMMANDS COMMAND ...] [DEPENDS <file>...] [COMMENT <text>]):
  # the program NAME on the test platform, whose start page is the folder DIST (which COMMANDS write), with
  # the web engine module kavet_webkit_console when CONSOLE is given. Its own asset table stands first in
  # the link, so the context library's table is not taken; the module's name (CONSOLE) stands first in the
  # same way.
  function(kavet_test_program name)
    cmake_parse_arguments(arg "CONSOLE" "DIST;COMMENT" "COMMANDS;DEPENDS" ${ARGN})
    set(table ${CMAKE_CURRENT_BINARY_DIR}/${name}_asset_table.cpp)
    if(NOT arg_COMMENT)
      set(arg_COMMENT "Generating the asset table of ${name}")
    endif()
    add_custom_command(OUTPUT ${table} ${arg_COMMANDS}
      COMMAND gen_assets ${arg_DIST} ${table} ${KAVET_TEST_PLATFORM_HOST}
      DEPENDS gen_assets ${arg_DEPENDS} COMMENT "${arg_COMMENT}" VERBATIM)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/src/main.cpp ${table})
    target_link_libraries(${name} PRIVATE kavet_test_settings kavet_shell kavet_context kavet_plugins kavet_framework_gtk)
    if(arg_CONSOLE)
      target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/start_page_console_module.cpp)
      add_dependencies(${name} kavet_webkit_console)
    endif()
    set_property(GLOBAL APPEND PROPERTY KAVET_TEST_PROGRAMS ${name})
  endfunction()

  # The program itself, with its own start page, on the test platform.
  file(GLOB_RECURSE KAVET_DIST_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dist/*)
  kavet_test_program(kavet_loopback DIST ${PROJECT_SOURCE_DIR}/dist DEPENDS ${KAVET_DIST_FILES})
endif()

# kavet_test_platform_test(NAME SCRIPT [TIMEOUT seconds]): a test script that starts the test platform.
function(kavet_test_platform_test name script)
  cmake_parse_arguments(arg "" "TIMEOUT" "" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${KAVET_E2E_TIMEOUT})
  endif()
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${arg_TIMEOUT} PROCESSORS ${KAVET_E2E_PROCESSORS}
    RESOURCE_LOCK kavet_test_platform ENVIRONMENT KAVET_TEST_PLATFORM=${KAVET_TEST_PLATFORM})
endfunction()

# platform.json, once every test program is known (the end of tests/e2e/CMakeLists.txt).
function(kavet_write_test_platform)
  get_property(programs GLOBAL PROPERTY KAVET_TEST_PROGRAMS)
  set(entries)
  foreach(program IN LISTS programs)
    list(APPEND entries "\"${program}\": \"$<TARGET_FILE:${program}>\"")
  endforeach()
  list(JOIN entries ",\n    " entries)
  file(GENERATE OUTPUT ${KAVET_TEST_PLATFORM} CONTENT "{
  \"port\": ${KAVET_TEST_PORT},
  \"ca_dir\": \"${KAVET_TEST_PLATFORM_DIR}/ca\",
  \"public_key\": \"${KAVET_TEST_PLATFORM_DIR}/update-key.pub\",
  \"secret_key\": \"${KAVET_TEST_PLATFORM_DIR}/update-key.sec\",
  \"lock\": \"${KAVET_TEST_PLATFORM_DIR}/platform.lock\",
  \"programs\": {
    ${entries}
  }
}
")
endfunction()
