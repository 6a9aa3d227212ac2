# Cross-builds the programs for 64-bit Windows with Debian's mingw-w64 compilers (the POSIX
# thread model, which std::thread, std::mutex and std::condition_variable need), e.g.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DOV_WINDOWS_DEPS="$(scripts/build-windows.sh deps)" -DCMAKE_BUILD_TYPE=Release
# The libraries the programs use (libcrypto, libzip, GoogleTest, nlohmann-json) come from the
# prefix OV_WINDOWS_DEPS that scripts/build-windows.sh makes; zlib and the Windows import
# libraries come from Debian's mingw-w64 packages. Everything is linked statically, so an .exe
# imports only DLLs that every Windows has; CTest runs the test programs through Wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OV_WINDOWS_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OV_WINDOWS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OV_WINDOWS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OV_WINDOWS_TRIPLET}-windres)

set(OV_WINDOWS_DEPS "$ENV{OV_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the Windows libraries that scripts/build-windows.sh deps prints")
if(NOT IS_DIRECTORY "${OV_WINDOWS_DEPS}")
  message(FATAL_ERROR "OV_WINDOWS_DEPS is \"${OV_WINDOWS_DEPS}\", not a folder: give "
                      "-DOV_WINDOWS_DEPS=\"$(scripts/build-windows.sh deps)\"")
endif()
# try_compile's projects read this file again and need the prefix as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OV_WINDOWS_DEPS)

# Headers, libraries and CMake packages only from the target's folders; programs (pkg-config,
# code generators) from the host.
set(CMAKE_FIND_ROOT_PATH "${OV_WINDOWS_DEPS}" /usr/${OV_WINDOWS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the target's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${OV_WINDOWS_DEPS}/lib/pkgconfig:/usr/${OV_WINDOWS_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# libgcc, libstdc++ and winpthreads go into each .exe, and -lz finds libz.a, not zlib1.dll's
# import library. FindOpenSSL and FindZLIB pick the static libraries, and FindOpenSSL then adds
# the system libraries a static libcrypto needs (ws2_32, crypt32; gdi32, user32 and advapi32
# are among CMake's default libraries for MinGW).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)

# ctest, gtest_discover_tests and try_run start the .exe files through Wine; whoever runs them
# sets WINEPREFIX to a folder of its own (and WINEDEBUG=-all for a quiet stderr).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
