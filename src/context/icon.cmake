# The default window icon: the pixels of icons/32x32.png as a table compiled into kavet_context.
set(KAVET_ICON_PNG ${PROJECT_SOURCE_DIR}/icons/32x32.png)
set(KAVET_ICON_TABLE ${CMAKE_CURRENT_BINARY_DIR}/default_icon_rgba.cpp)
add_custom_command(
  OUTPUT ${KAVET_ICON_TABLE}
  COMMAND gen_icon ${KAVET_ICON_PNG} ${KAVET_ICON_TABLE}
  DEPENDS gen_icon ${KAVET_ICON_PNG}
  COMMENT "Generating the default window icon table"
  VERBATIM)
target_sources(kavet_context PRIVATE ${KAVET_ICON_TABLE})
