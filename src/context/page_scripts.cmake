# The framework's page-side API scripts, in the order the framework injects them, as text compiled into
# kavet_context (page_scripts.hpp).
set(KAVET_PAGE_SCRIPTS
  ${PROJECT_SOURCE_DIR}/src/framework/scripts/core.js
  ${PROJECT_SOURCE_DIR}/src/framework/scripts/log.js
  ${PROJECT_SOURCE_DIR}/src/framework/scripts/opener.js
  ${PROJECT_SOURCE_DIR}/src/framework/scripts/updater.js)
set(KAVET_PAGE_SCRIPTS_TABLE ${CMAKE_CURRENT_BINARY_DIR}/page_scripts_data.cpp)
add_custom_command(
  OUTPUT ${KAVET_PAGE_SCRIPTS_TABLE}
  COMMAND gen_page_scripts ${KAVET_PAGE_SCRIPTS_TABLE} ${KAVET_PAGE_SCRIPTS}
  DEPENDS gen_page_scripts ${KAVET_PAGE_SCRIPTS}
  COMMENT "Embedding the page-side API scripts"
  VERBATIM)
target_sources(kavet_context PRIVATE ${KAVET_PAGE_SCRIPTS_TABLE})
