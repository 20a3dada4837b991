# A 32-bit x86 (i386) build on a 64-bit Debian host: g++ -m32 from g++-multilib, and the
# i386 libraries (Xlib, GoogleTest, libpng) that multiarch installs beside the host's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
