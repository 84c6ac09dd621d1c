# The embedded start page: every file of dist/ as a Brotli stream in the asset table compiled into
# kavet_context. The platform host of the build settings goes into the start page's fallback address.
file(GLOB_RECURSE KAVET_DIST_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dist/*)
set(KAVET_ASSET_TABLE ${CMAKE_CURRENT_BINARY_DIR}/asset_table_data.cpp)
add_custom_command(
  OUTPUT ${KAVET_ASSET_TABLE}
  COMMAND gen_assets ${PROJECT_SOURCE_DIR}/dist ${KAVET_ASSET_TABLE} ${KAVET_PLATFORM_HOST}
  DEPENDS gen_assets ${KAVET_DIST_FILES}
  COMMENT "Generating the embedded asset table from dist/"
  VERBATIM)
target_sources(kavet_context PRIVATE ${KAVET_ASSET_TABLE})
# A test program links a table of its own in this one's place, so the table stays an archive member of
# its own in a unity build too.
set_source_files_properties(${KAVET_ASSET_TABLE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
