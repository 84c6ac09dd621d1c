# cmake -DDIST=<dist folder> -DOUT=<folder> [-DPREPEND=<script file>] -P start_page_variant.cmake
# Writes into OUT a copy of the start page whose module script
# - without PREPEND: asks the shell for "Get_Platform_Url", a name the shell refuses (names are compared
#   byte for byte), instead of "get_platform_url";
# - with PREPEND: first runs the given script (which may await), then goes on as the start page does.
file(REMOVE_RECURSE ${OUT})
file(COPY ${DIST}/ DESTINATION ${OUT})
file(GLOB scripts ${OUT}/assets/index-*.js)
list(LENGTH scripts count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one module script assets/index-*.js in ${DIST}, found ${count}")
endif()
file(READ ${scripts} text)
if(DEFINED PREPEND)
  file(READ ${PREPEND} first)
  file(WRITE ${scripts} "${first}\n${text}")
  return()
endif()
set(asked "invoke(\"get_platform_url\")")
string(FIND "${text}" "${asked}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the module script ${scripts} has no ${asked}")
endif()
string(REPLACE "${asked}" "invoke(\"Get_Platform_Url\")" text "${text}")
file(WRITE ${scripts} "${text}")
