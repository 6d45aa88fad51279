# Cross-building for the station computer (arm64) on a Debian amd64 machine, with Debian's
# multiarch: the compilers of crossbuild-essential-arm64 and the :arm64 development packages in
# /usr/lib/aarch64-linux-gnu.
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Two development packages cannot be installed for arm64 beside their amd64 versions
# (libmariadb-dev and libwebkit2gtk-4.0-dev are not multiarch): `./station package arm64` unpacks
# their arm64 headers and pkg-config files into a folder of the build (STATION_CROSS_DEV) and this
# file puts its pkg-config files ahead of the system's. Their libraries are the installed arm64
# ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Programs run at build time (test discovery) and by ctest go through the emulator; with the
# binfmt handler registered, programs the tests start themselves run under it too.
find_program(STATION_QEMU_AARCH64 qemu-aarch64-static)
if(STATION_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${STATION_QEMU_AARCH64})
endif()

# pkg-config reads the arm64 .pc files only (CMAKE_LIBRARY_ARCHITECTURE points CMake's own searches
# at the arm64 folders).
set(STATION_CROSS_DEV "" CACHE PATH "Folder with the unpacked arm64 libmariadb-dev and libwebkit2gtk-4.0-dev")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STATION_CROSS_DEV)
set(pc_path /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
if(STATION_CROSS_DEV)
  set(pc_path ${STATION_CROSS_DEV}/usr/lib/aarch64-linux-gnu/pkgconfig:${pc_path})
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${pc_path})
unset(ENV{PKG_CONFIG_PATH})
