# Sanitizer builds (the debug preset: -fsanitize= in CMAKE_CXX_FLAGS), where KAVET_SANITIZE is ON. Every
# program and test links the run-time defaults of cmake/sanitizers/defaults.cpp, which name the
# suppression files of that folder, so a sanitized program run by hand, by a test or by a test's own
# build of a variant reads the same.
set(KAVET_SANITIZE OFF)
if(NOT WIN32 AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(KAVET_SANITIZE ON)
  add_library(kavet_sanitizer_defaults OBJECT ${PROJECT_SOURCE_DIR}/cmake/sanitizers/defaults.cpp)
  target_compile_definitions(kavet_sanitizer_defaults PRIVATE
    KAVET_SANITIZER_DIR="${PROJECT_SOURCE_DIR}/cmake/sanitizers")
  # On the link line of every executable that uses the shared options (once, however many libraries
  # bring them); modules loaded into a program take the program's.
  target_link_libraries(kavet_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:kavet_sanitizer_defaults>>)
  # AddressSanitizer's dlopen calls the loader from its own run-time library, so a program's run path in
  # the newer form (DT_RUNPATH, only for the program's own loads) is not searched and the web engine
  # module in the build folder is not found. The older form (DT_RPATH) is searched for every load.
  target_link_options(kavet_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--disable-new-dtags>)
endif()
