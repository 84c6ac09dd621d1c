# The page facilities end to end: a start page of its own in the window "main" (page_facilities_page/)
# drives events, images, a window menu and the updater, and writes what it got to its console. The
# updater needs the update key, host and CA compiled in, so the program is built in the update-cycle
# variant (update_cycle_rig.py), which is configured with KAVET_START_PAGE_TEST_BUILD:
#   kavet_page_facilities  the program with that start page (and the icon as icon.png beside it), whose
#                          web views write the page's console to standard output.
if(KAVET_START_PAGE_TEST_BUILD)
  set(page_dist ${CMAKE_CURRENT_BINARY_DIR}/page-facilities-dist)
  file(GLOB page_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/page_facilities_page/*)
  kavet_start_page_program(kavet_page_facilities DIST ${page_dist}
    COMMANDS COMMAND ${CMAKE_COMMAND} -E rm -rf ${page_dist}
             COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/page_facilities_page ${page_dist}
             COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/icons/32x32.png ${page_dist}/icon.png
    DEPENDS ${page_files} ${PROJECT_SOURCE_DIR}/icons/32x32.png
    COMMENT "Generating the asset table of the page facilities' start page")
else()
  add_test(NAME e2e.page_facilities
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/page_facilities_test.py
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(e2e.page_facilities PROPERTIES LABELS e2e TIMEOUT 1500 PROCESSORS 2
    ENVIRONMENT KAVET_VARIANT_SETTINGS=${KAVET_VARIANT_SETTINGS})
endif()
