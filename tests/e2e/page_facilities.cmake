# The page facilities end to end: a start page of their own in the window "main" (page_facilities_page/)
# drives events, images, a window menu and the updater, and writes what it got to its console. The
# updater needs the test platform's update key, host and CA (test_platform.cmake):
#   kavet_page_facilities  the program with that start page (and the icon as icon.png beside it), whose
#                          web views write the page's console to standard output.
set(page_dist ${CMAKE_CURRENT_BINARY_DIR}/page-facilities-dist)
file(GLOB page_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/page_facilities_page/*)
kavet_test_program(kavet_page_facilities DIST ${page_dist} CONSOLE
  COMMANDS COMMAND ${CMAKE_COMMAND} -E rm -rf ${page_dist}
           COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/page_facilities_page ${page_dist}
           COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/icons/32x32.png ${page_dist}/icon.png
  DEPENDS ${page_files} ${PROJECT_SOURCE_DIR}/icons/32x32.png
  COMMENT "Generating the asset table of the page facilities' start page")
kavet_test_platform_test(e2e.page_facilities page_facilities_test.py)
