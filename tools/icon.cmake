# gen_icon: turns icons/32x32.png into the default window icon's RGBA table (src/context/icon.cmake runs it).
pkg_check_modules(KAVET_LIBPNG REQUIRED IMPORTED_TARGET GLOBAL libpng16)
add_executable(gen_icon ${CMAKE_CURRENT_LIST_DIR}/gen_icon.cpp)
target_link_libraries(gen_icon PRIVATE kavet_options PkgConfig::KAVET_LIBPNG)
