# gen_bundle_kind: writes the installer kind into a linked Windows program (kavet_mark_bundle_kind in
# cmake/KavetWindows.cmake runs it after linking).
add_executable(gen_bundle_kind ${CMAKE_CURRENT_LIST_DIR}/gen_bundle_kind.cpp)
target_link_libraries(gen_bundle_kind PRIVATE kavet_options)
