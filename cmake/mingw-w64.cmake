# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread
# model, so std::thread and std::mutex work). Used by `make windows`:
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOXHALL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOXHALL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOXHALL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOXHALL_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW tree only (zlib from
# libz-mingw-w64-dev); build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VOXHALL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static runtime: the programs need only the DLLs every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)
