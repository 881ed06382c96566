# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so std::thread works).
# Test programs are run under Wine: CTest starts them through the emulator, and test discovery waits
# until the tests run instead of starting the .exe files at build time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVONIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVONIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVONIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVONIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVONIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs; the runtime is linked in statically so the .exe files need no DLLs beside them.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TAVONIX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TAVONIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVONIX_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
