# Cross-builds for 64-bit Windows with Debian's mingw-w64.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DBRAKVEL_WINDOWS_DEPS=$(scripts/windows-deps.sh | tail -n 1)
#
# BRAKVEL_WINDOWS_DEPS (cache variable, or the environment variable of the
# same name) is the prefix scripts/windows-deps.sh installs into; it is
# searched for packages, libraries and headers alongside the mingw sysroot.
# Nothing from the host's /usr/include or /usr/lib is ever found: only
# programs come from the host.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRAKVEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(BRAKVEL_MINGW_SYSROOT /usr/${BRAKVEL_MINGW_TRIPLE})

# The -posix compilers: the win32-thread ones lack std::thread in GCC 12.
set(CMAKE_C_COMPILER ${BRAKVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRAKVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRAKVEL_MINGW_TRIPLE}-windres)

if(NOT BRAKVEL_WINDOWS_DEPS AND DEFINED ENV{BRAKVEL_WINDOWS_DEPS})
  set(BRAKVEL_WINDOWS_DEPS "$ENV{BRAKVEL_WINDOWS_DEPS}")
endif()
set(BRAKVEL_WINDOWS_DEPS "${BRAKVEL_WINDOWS_DEPS}" CACHE PATH
  "Prefix of the Windows libraries built by scripts/windows-deps.sh")
# try_compile projects read this file again; they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRAKVEL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${BRAKVEL_MINGW_SYSROOT})
if(BRAKVEL_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${BRAKVEL_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${BRAKVEL_WINDOWS_DEPS})
  # pkg-config must not answer with the host's .pc files either.
  set(ENV{PKG_CONFIG_LIBDIR} "${BRAKVEL_WINDOWS_DEPS}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "${BRAKVEL_MINGW_SYSROOT}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets ctest and gtest_discover_tests run the test executables under wine.
# Debian's wine64 keeps its loader off PATH.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
