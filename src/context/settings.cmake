# The compiled-in application settings: config/app.json as C++ compiled into kavet_context. The update
# host and key are the program's build settings (support/build_config.hpp).
set(KAVET_APP_CONFIG ${PROJECT_SOURCE_DIR}/config/app.json)
set(KAVET_SETTINGS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/app_settings.cpp)
add_custom_command(
  OUTPUT ${KAVET_SETTINGS_SOURCE}
  COMMAND gen_settings ${KAVET_APP_CONFIG} ${KAVET_SETTINGS_SOURCE}
  DEPENDS gen_settings ${KAVET_APP_CONFIG}
  COMMENT "Generating the application settings from config/app.json"
  VERBATIM)
target_sources(kavet_context PRIVATE ${KAVET_SETTINGS_SOURCE})
