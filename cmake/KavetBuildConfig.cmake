# kavet_build_config(NAME STATIC|OBJECT PLATFORM_HOST <host[:port]> UPDATE_HOST <host> UPDATE_PUBKEY <base64>
#                    EXTRA_CA_FILE <file> WEBVIEW_RUNTIME_DOWNLOAD_URL <url>)
# The library NAME of one source, generated from build_config.cpp.in, that defines the settings which
# src/support/build_config.hpp declares. A program links exactly one such definition: the product's
# (kavet_build_settings, a static library that comes with kavet_support) unless it links an object
# library of its own, whose objects stand in the link ahead of every static library, so that the
# product's archive member is never taken. Both define the same names: a mix fails to link.
function(kavet_build_config name kind)
  set(keys PLATFORM_HOST UPDATE_HOST UPDATE_PUBKEY EXTRA_CA_FILE WEBVIEW_RUNTIME_DOWNLOAD_URL)
  cmake_parse_arguments(arg "" "${keys}" "" ${ARGN})
  foreach(key IN LISTS keys)
    set(value "${arg_${key}}")
    if(value MATCHES "[\r\n]")
      message(FATAL_ERROR "${name}: the setting ${key} holds a line break")
    endif()
    # Each value stands in a C++ string literal.
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${key} "${value}")
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.cpp.in ${source} @ONLY)
  add_library(${name} ${kind} ${source})
  target_link_libraries(${name} PRIVATE kavet_options)
endfunction()
