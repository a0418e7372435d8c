# Cross-building for 32-bit x86 Windows with Debian's MinGW-w64. The game beside which the
# programs run is a 32-bit program without an execution level in its manifest, so Windows
# virtualises its writes into a folder it may not write ("C:\Program Files\..."); a 32-bit program
# without an execution level gets the same treatment and so sees and writes the files the game
# sees. The -posix compilers are used since their libstdc++ has std::thread and std::mutex; every
# runtime library is linked in statically, so that the programs need nothing beyond the system's
# own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
