# The start page's hand-over to the platform, end to end, on the test platform (test_platform.cmake):
#   kavet_loopback       the program itself (test_platform.cmake);
#   kavet_refused_start  the same program with a variant start page that asks the shell for a name it
#                        refuses, whose web views write the page's console to standard output;
#   kavet_acl_start      the same with a start page that first makes the permission tests' page calls
#                        (acl_calls.js) and writes their answers to the console (acl_test.py).
set(variant_dist ${CMAKE_CURRENT_BINARY_DIR}/refused-start-dist)
kavet_test_program(kavet_refused_start DIST ${variant_dist} CONSOLE
  COMMANDS COMMAND ${CMAKE_COMMAND} -DDIST=${PROJECT_SOURCE_DIR}/dist -DOUT=${variant_dist}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/start_page_variant.cmake
  DEPENDS ${KAVET_DIST_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/start_page_variant.cmake
  COMMENT "Generating the asset table of the refused-name start page")

kavet_test_program(kavet_acl_start DIST ${CMAKE_CURRENT_BINARY_DIR}/acl-start-dist CONSOLE
  COMMANDS COMMAND ${CMAKE_COMMAND} -DDIST=${PROJECT_SOURCE_DIR}/dist -DOUT=${CMAKE_CURRENT_BINARY_DIR}/acl-start-dist
                   -DPREPEND=${CMAKE_CURRENT_SOURCE_DIR}/acl_calls.js -P ${CMAKE_CURRENT_SOURCE_DIR}/start_page_variant.cmake
  DEPENDS ${KAVET_DIST_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/start_page_variant.cmake ${CMAKE_CURRENT_SOURCE_DIR}/acl_calls.js
  COMMENT "Generating the asset table of the permission tests' start page")

kavet_test_platform_test(e2e.start_page start_page_test.py TIMEOUT 180)
# Who may call what, on a program of the same platform.
kavet_test_platform_test(e2e.start_page.permissions acl_test.py TIMEOUT 180)
