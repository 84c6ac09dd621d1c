# gen_page_scripts: embeds the framework's page-side API scripts (src/context/page_scripts.cmake runs it).
add_executable(gen_page_scripts ${CMAKE_CURRENT_LIST_DIR}/gen_page_scripts.cpp)
target_link_libraries(gen_page_scripts PRIVATE kavet_options)
