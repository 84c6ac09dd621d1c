# gen_assets: turns dist/ into the embedded asset table (src/context/assets.cmake runs it).
add_executable(gen_assets ${CMAKE_CURRENT_LIST_DIR}/gen_assets.cpp)
target_link_libraries(gen_assets PRIVATE kavet_options kavet_support)
