# Cross-build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads flavour,
# needed for std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOVANI_CIBLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVANI_CIBLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVANI_CIBLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVANI_CIBLE}-windres)
set(CMAKE_AR ${TOVANI_CIBLE}-ar)
set(CMAKE_RANLIB ${TOVANI_CIBLE}-ranlib)

# Libraries come from the cross prefix and MinGW's own tree, never from Linux.
set(TOVANI_PREFIXE_WINDOWS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix)
set(CMAKE_FIND_ROOT_PATH /usr/${TOVANI_CIBLE} ${TOVANI_PREFIXE_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${TOVANI_PREFIXE_WINDOWS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Everything inside the .exe: no MinGW runtime DLL to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# MinGW's zlib comes as both an import and a static library: take the static.
set(ZLIB_USE_STATIC_LIBS ON)
