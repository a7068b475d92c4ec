# CMake tool chain for Windows x86-64 with Debian's mingw-w64 (the POSIX
# threads flavour, which std::thread and std::mutex need). Used by the
# Windows build (scripts/build-windows) and by the cross-builds of its
# libraries (scripts/windows/deps).
#
# VARLUNE_WINDOWS_DEPS: the install folders of those libraries (a CMake list).
# Only they and mingw's own folder are searched for headers, libraries and
# packages, never the Linux system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARLUNE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARLUNE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARLUNE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VARLUNE_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${VARLUNE_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VARLUNE_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects see the same search folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARLUNE_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${VARLUNE_MINGW_TRIPLET} ${VARLUNE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs link mingw's C and C++ run-time and winpthreads statically, so an
# executable runs without DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
