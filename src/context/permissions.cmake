# The compiled-in permission manifests and resolved grants: config/permissions.json as C++ compiled into
# kavet_context (permissions.hpp).
set(KAVET_PERMISSIONS_CONFIG ${PROJECT_SOURCE_DIR}/config/permissions.json)
set(KAVET_PERMISSIONS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/permissions_data.cpp)
add_custom_command(
  OUTPUT ${KAVET_PERMISSIONS_SOURCE}
  COMMAND gen_permissions ${KAVET_PERMISSIONS_CONFIG} ${KAVET_PERMISSIONS_SOURCE}
  DEPENDS gen_permissions ${KAVET_PERMISSIONS_CONFIG}
  COMMENT "Generating the permission tables from config/permissions.json"
  VERBATIM)
target_sources(kavet_context PRIVATE ${KAVET_PERMISSIONS_SOURCE})
