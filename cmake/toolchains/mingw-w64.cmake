# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++ 12).
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake -DVESKET_MINGW_DEPS=<prefix>
#
# The compilers are the "posix" thread-model ones: std::thread, std::mutex and std::condition_variable
# need winpthreads (the "win32" model lacks them in g++ 12). libgcc, libstdc++ and winpthreads are
# linked statically, so an executable runs under Wine or on Windows without copying any DLL beside it.
#
# VESKET_MINGW_DEPS (or the environment variable of the same name) names the prefix that
# scripts/lib/windows-deps.sh fills with the Windows builds of OpenSSL, libsodium, GoogleTest and the
# nlohmann-json headers. Packages are looked up there only, never among the build machine's own
# (Linux) libraries and headers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VESKET_MINGW_TRIPLET x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${VESKET_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VESKET_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VESKET_MINGW_TRIPLET}-windres)
find_program(CMAKE_AR NAMES ${VESKET_MINGW_TRIPLET}-gcc-ar-posix ${VESKET_MINGW_TRIPLET}-ar)
find_program(CMAKE_RANLIB NAMES ${VESKET_MINGW_TRIPLET}-gcc-ranlib-posix ${VESKET_MINGW_TRIPLET}-ranlib)

if(NOT VESKET_MINGW_DEPS AND DEFINED ENV{VESKET_MINGW_DEPS})
  set(VESKET_MINGW_DEPS "$ENV{VESKET_MINGW_DEPS}")
endif()
set(VESKET_MINGW_DEPS "${VESKET_MINGW_DEPS}" CACHE PATH "prefix of the Windows builds of the dependencies")
# try_compile projects are configured with this file again; hand them the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESKET_MINGW_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VESKET_MINGW_TRIPLET})
if(VESKET_MINGW_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${VESKET_MINGW_DEPS}")
  list(PREPEND CMAKE_PREFIX_PATH "${VESKET_MINGW_DEPS}")
  # pkg-config (libsodium) reads the prefix's .pc files and nothing of the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} "${VESKET_MINGW_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(OPENSSL_ROOT_DIR "${VESKET_MINGW_DEPS}")
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The test programs run under Wine; ctest and gtest_discover_tests go through this.
find_program(VESKET_WINE NAMES wine)
if(VESKET_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VESKET_WINE}")
endif()
