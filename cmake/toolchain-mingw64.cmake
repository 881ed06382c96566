# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so std::thread works).
# Test programs are run under Wine: CTest starts them through the emulator, and test discovery waits
# until the tests run instead of starting the .exe files at build time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVONIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVONIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVONIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVONIX_MINGW_PREFIX}-windres)

# Qt for Windows lives in a cache folder of its own (scripts/windows-qt), named by TAVONIX_WINDOWS_QT.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVONIX_MINGW_PREFIX} ${TAVONIX_WINDOWS_QT})
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVONIX_WINDOWS_QT)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs. The C++ runtime is the shared one (libstdc++-6.dll and friends ship beside the
# program): the program, its module and the Qt DLLs must share one runtime, one heap and one set of
# exception types.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

find_program(TAVONIX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TAVONIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVONIX_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
