# The Windows build's libraries (Brotli, ICU, zlib, libzip, libsodium, libcurl), cross-built from
# Debian's source packages by scripts/cross-deps into a cache folder outside the clone. The script
# runs at every configure: it builds what the cache lacks and is quiet and quick otherwise.
#
# Afterwards the usual pkg_check_modules() calls find the cross-built libraries, and only them: the
# build machine's pkg-config files are out of sight and every answer is the one for static linking.
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/cross-deps --cmake ${CMAKE_BINARY_DIR}/cross-deps.cmake
  RESULT_VARIABLE _cross_deps_result)
if(NOT _cross_deps_result EQUAL 0)
  message(FATAL_ERROR "scripts/cross-deps could not build the Windows libraries")
endif()
include(${CMAKE_BINARY_DIR}/cross-deps.cmake)

list(APPEND CMAKE_FIND_ROOT_PATH ${KAVET_CROSS_PREFIXES})
list(PREPEND CMAKE_PREFIX_PATH ${KAVET_CROSS_PREFIXES})
set(_pkg_config_dirs ${KAVET_CROSS_PREFIXES})
list(TRANSFORM _pkg_config_dirs APPEND /lib/pkgconfig)
string(REPLACE ";" ":" _pkg_config_dirs "${_pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
find_package(PkgConfig REQUIRED)
