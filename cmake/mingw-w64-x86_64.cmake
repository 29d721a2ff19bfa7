# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (its POSIX threads
# flavour, whose libstdc++ has std::thread and std::mutex), against the static
# libraries scripts/windows-deps.sh builds. Used by the `windows` preset.
#
# The dependency prefix is KIV_WINDOWS_DEPS (a cache variable or the
# environment variable); without either, the prefix that scripts/windows-deps.sh
# builds for this checkout's recipe is taken, and configuring fails when it has
# not been built yet.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KIV_WINDOWS_DEPS AND DEFINED ENV{KIV_WINDOWS_DEPS})
  set(KIV_WINDOWS_DEPS "$ENV{KIV_WINDOWS_DEPS}")
endif()
if(NOT KIV_WINDOWS_DEPS)
  execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps.sh" --prefix
                  OUTPUT_VARIABLE KIV_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _kiv_deps_result ERROR_QUIET)
  if(NOT _kiv_deps_result EQUAL 0)
    message(FATAL_ERROR "The Windows libraries are not built: run `bash scripts/windows-deps.sh` first")
  endif()
endif()
set(KIV_WINDOWS_DEPS "${KIV_WINDOWS_DEPS}" CACHE PATH "Prefix of the libraries scripts/windows-deps.sh builds")
# try_compile projects read this file again; they get the prefix as it is.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIV_WINDOWS_DEPS)

# Headers, libraries and packages come from the prefix only; programs (the
# code generators and pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${KIV_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: mingw's zlib also ships an import library (libz.dll.a).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# pkg-config reads the prefix's files only, with their private libraries
# (a static library's own dependencies: zlib, bcrypt, ws2_32, crypt32).
set(ENV{PKG_CONFIG_LIBDIR} "${KIV_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Windows 10 and later; every program is linked statically (the C and C++
# runtimes included) and starts at wmain, so that its arguments arrive as
# UTF-16. Compiler checks only compile: their test programs have no wmain.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -municode")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
