# Cross build for the server's platform: 32-bit ARM Linux, run under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# The multiarch armhf libraries (libc6:armhf and the -dev packages) are what the binaries
# link against, so qemu uses the system loader paths rather than the cross sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static)
# GCC notes that the ABI for passing some iterators changed in GCC 7.1; nothing here links code
# built by an older compiler.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
