# Cross-build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, for
# std::thread). Programs link the compiler's runtime statically, so they need no DLL
# beside the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZENTRIK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZENTRIK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZENTRIK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZENTRIK_MINGW_PREFIX}-windres)

# The libraries that scripts/setup-windows.sh cross-builds live in a prefix of their own:
# -DZENTRIK_WINDOWS_DEPS=PATH, else the environment's ZENTRIK_WINDOWS_DEPS, else
# build/windows-deps (the link setup leaves). The cache keeps it for later configures.
if(NOT "$ENV{ZENTRIK_WINDOWS_DEPS}" STREQUAL "")
  set(_zentrik_deps "$ENV{ZENTRIK_WINDOWS_DEPS}")
else()
  get_filename_component(_zentrik_deps ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps ABSOLUTE)
endif()
set(ZENTRIK_WINDOWS_DEPS "${_zentrik_deps}" CACHE PATH "Prefix of the cross-built Windows libraries")
unset(_zentrik_deps)
# The compiler checks' projects read this file too, in the same process: they must see the
# same prefix, or the environment they set for pkg-config below would point elsewhere for
# the rest of the first configure.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZENTRIK_WINDOWS_DEPS)

# Only the MinGW sysroot and that prefix: never a library of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZENTRIK_MINGW_PREFIX} ${ZENTRIK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config answers from that prefix alone.
set(ENV{PKG_CONFIG_LIBDIR} ${ZENTRIK_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
