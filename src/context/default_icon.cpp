// The icon table itself is generated into the build folder (src/context/icon.cmake).
#include "context/default_icon.hpp"
