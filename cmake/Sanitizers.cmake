# Sanitizer builds (the debug preset: -fsanitize= in CMAKE_CXX_FLAGS). Every program and test links the
# runtime defaults of cmake/sanitizers/defaults.cpp, which name the suppression files of that folder,
# so a sanitized program run by hand, by a test or by a test's own build of a variant reads the same.
if(NOT WIN32 AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  add_library(kavet_sanitizer_defaults OBJECT ${PROJECT_SOURCE_DIR}/cmake/sanitizers/defaults.cpp)
  target_compile_definitions(kavet_sanitizer_defaults PRIVATE
    KAVET_SANITIZER_DIR="${PROJECT_SOURCE_DIR}/cmake/sanitizers")
  # Object files on every executable's link line that uses the shared options (once, however many
  # libraries bring them).
  target_link_libraries(kavet_options INTERFACE $<TARGET_OBJECTS:kavet_sanitizer_defaults>)
endif()
