# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program cross-built on Debian: MinGW-w64 with POSIX threads (std::thread), against the
# Qt, FFmpeg and SDL2 that scripts/windows/build-deps.sh builds, with the tests run under Wine.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DORLUNE_QT=5
# ORLUNE_MINGW_PREFIX (a cache variable or the environment) names the libraries' folder; left empty,
# the newest finished ~/.cache/orlune/mingw-* is taken.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORLUNE_MINGW_HOST x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${ORLUNE_MINGW_HOST}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ORLUNE_MINGW_HOST}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ORLUNE_MINGW_HOST}-windres REQUIRED)
find_program(ORLUNE_MINGW_OBJDUMP NAMES ${ORLUNE_MINGW_HOST}-objdump REQUIRED)

if(NOT ORLUNE_MINGW_PREFIX AND DEFINED ENV{ORLUNE_MINGW_PREFIX})
    set(ORLUNE_MINGW_PREFIX "$ENV{ORLUNE_MINGW_PREFIX}")
endif()
if(NOT ORLUNE_MINGW_PREFIX)
    file(GLOB ORLUNE_MINGW_CACHES "$ENV{HOME}/.cache/orlune/mingw-*/.complete")
    list(SORT ORLUNE_MINGW_CACHES COMPARE NATURAL ORDER DESCENDING)
    list(GET ORLUNE_MINGW_CACHES 0 ORLUNE_MINGW_DONE)
    if(NOT ORLUNE_MINGW_DONE)
        message(FATAL_ERROR "No MinGW libraries found: run scripts/windows/build-deps.sh "
                            "or set ORLUNE_MINGW_PREFIX")
    endif()
    get_filename_component(ORLUNE_MINGW_PREFIX "${ORLUNE_MINGW_DONE}" DIRECTORY)
endif()
set(ORLUNE_MINGW_PREFIX "${ORLUNE_MINGW_PREFIX}" CACHE PATH "Qt, FFmpeg and SDL2 built for MinGW-w64")
# CMake's test projects (compiler checks) read this file again: they get the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORLUNE_MINGW_PREFIX)

# Libraries, headers and CMake packages from the prefix and the MinGW sysroot; programs (moc, rcc,
# uic, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${ORLUNE_MINGW_PREFIX}" /usr/${ORLUNE_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${ORLUNE_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Where the MinGW runtime DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) are.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE ORLUNE_MINGW_STDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(ORLUNE_MINGW_GCC_DIR "${ORLUNE_MINGW_STDCXX}" DIRECTORY)
set(ORLUNE_MINGW_RUNTIME_DIRS "${ORLUNE_MINGW_GCC_DIR}" /usr/${ORLUNE_MINGW_HOST}/lib)

# ctest runs the test programs under Wine, with the DLLs found in the prefix and the MinGW runtime.
find_program(ORLUNE_WINE NAMES wine)
if(ORLUNE_WINE)
    string(JOIN ":" ORLUNE_MINGW_DLL_PATH "${ORLUNE_MINGW_PREFIX}/bin" ${ORLUNE_MINGW_RUNTIME_DIRS})
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh" "${ORLUNE_MINGW_DLL_PATH}")
endif()
