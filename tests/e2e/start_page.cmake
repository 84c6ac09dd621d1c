# The start page's hand-over to the platform, end to end. The platform host and the extra trusted CA are
# compiled in, so these tests run programs of a test build of their own, which start_page_build.py
# configures for a loopback port and a throw-away CA (made afresh at every run, at a fixed path):
#   kavet                the program itself, built for the test platform;
#   kavet_refused_start  the same program with a variant start page that asks the shell for a name it
#                        refuses, whose web views write the page's console to standard output;
#   kavet_acl_start      the same with a start page that first makes the permission tests' page calls
#                        (acl_calls.js) and writes their answers to the console (acl_test.py).
if(KAVET_START_PAGE_TEST_BUILD)
  # The web engine module of the test programs, whose web views write the page's console to standard output.
  kavet_web_engine_module(kavet_webkit_console SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/start_page_console.cpp
    LINK_OPTIONS LINKER:--wrap=webkit_settings_new)

  # kavet_start_page_program(NAME DIST <folder> COMMANDS COMMAND ... DEPENDS <file>... COMMENT <text>):
  # the program NAME whose start page is the folder DIST, which COMMANDS write, on that web engine module.
  # The variant asset table stands first in the link, so the context library's own table is not taken;
  # the name of the variant module stands first in the same way.
  function(kavet_start_page_program name)
    cmake_parse_arguments(arg "" "DIST;COMMENT" "COMMANDS;DEPENDS" ${ARGN})
    set(table ${CMAKE_CURRENT_BINARY_DIR}/${name}_asset_table.cpp)
    add_custom_command(OUTPUT ${table} ${arg_COMMANDS} COMMAND gen_assets ${arg_DIST} ${table} ${KAVET_PLATFORM_HOST}
      DEPENDS gen_assets ${arg_DEPENDS} COMMENT "${arg_COMMENT}" VERBATIM)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/src/main.cpp ${table}
      ${CMAKE_CURRENT_SOURCE_DIR}/start_page_console_module.cpp)
    target_link_libraries(${name} PRIVATE kavet_shell kavet_context kavet_plugins kavet_framework_gtk)
    add_dependencies(${name} kavet_webkit_console)
  endfunction()

  set(variant_dist ${CMAKE_CURRENT_BINARY_DIR}/refused-start-dist)
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dist/*)
  kavet_start_page_program(kavet_refused_start DIST ${variant_dist}
    COMMANDS COMMAND ${CMAKE_COMMAND} -DDIST=${PROJECT_SOURCE_DIR}/dist -DOUT=${variant_dist}
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/start_page_variant.cmake
    DEPENDS ${dist_files} ${CMAKE_CURRENT_SOURCE_DIR}/start_page_variant.cmake
    COMMENT "Generating the asset table of the refused-name start page")

  kavet_start_page_program(kavet_acl_start DIST ${CMAKE_CURRENT_BINARY_DIR}/acl-start-dist
    COMMANDS COMMAND ${CMAKE_COMMAND} -DDIST=${PROJECT_SOURCE_DIR}/dist -DOUT=${CMAKE_CURRENT_BINARY_DIR}/acl-start-dist
                     -DPREPEND=${CMAKE_CURRENT_SOURCE_DIR}/acl_calls.js -P ${CMAKE_CURRENT_SOURCE_DIR}/start_page_variant.cmake
    DEPENDS ${dist_files} ${CMAKE_CURRENT_SOURCE_DIR}/start_page_variant.cmake ${CMAKE_CURRENT_SOURCE_DIR}/acl_calls.js
    COMMENT "Generating the asset table of the permission tests' start page")
else()
  set(start_page_dir ${CMAKE_BINARY_DIR}/start-page-e2e)
  add_test(NAME e2e.start_page.build
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/start_page_build.py --source ${PROJECT_SOURCE_DIR}
            --dir ${start_page_dir} --settings ${KAVET_VARIANT_SETTINGS})
  set_tests_properties(e2e.start_page.build PROPERTIES LABELS e2e TIMEOUT 1500 FIXTURES_SETUP start_page_build)
  add_test(NAME e2e.start_page
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/start_page_test.py --dir ${start_page_dir}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # The tests of the test build share its one compiled-in platform port: one at a time.
  set_tests_properties(e2e.start_page PROPERTIES LABELS e2e TIMEOUT 180 FIXTURES_REQUIRED start_page_build
    RESOURCE_LOCK start_page_port PROCESSORS ${KAVET_E2E_PROCESSORS})
  # Who may call what, on a program of the same test build.
  add_test(NAME e2e.start_page.permissions
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/acl_test.py --dir ${start_page_dir}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(e2e.start_page.permissions PROPERTIES LABELS e2e TIMEOUT 180
    FIXTURES_REQUIRED start_page_build RESOURCE_LOCK start_page_port PROCESSORS ${KAVET_E2E_PROCESSORS})
endif()
