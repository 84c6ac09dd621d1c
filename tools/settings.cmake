# gen_settings: turns config/app.json into the C++ that builds the application settings
# (src/context/settings.cmake runs it). It reads each window with the framework's reader.
add_executable(gen_settings ${CMAKE_CURRENT_LIST_DIR}/gen_settings.cpp)
target_link_libraries(gen_settings PRIVATE kavet_options kavet_framework)
