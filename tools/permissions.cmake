# gen_permissions: turns config/permissions.json into the manifest and grant tables
# (src/context/permissions.cmake runs it).
find_package(nlohmann_json REQUIRED)
add_executable(gen_permissions ${CMAKE_CURRENT_LIST_DIR}/gen_permissions.cpp)
target_link_libraries(gen_permissions PRIVATE kavet_options nlohmann_json::nlohmann_json)
