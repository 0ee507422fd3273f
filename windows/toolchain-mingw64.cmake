# Cross-compiling for 64-bit Windows with MinGW-w64 (the posix-threads
# compiler when present). OVRA_MINGW_CXX may name the compiler explicitly.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

if(NOT CMAKE_CXX_COMPILER)
  if(OVRA_MINGW_CXX)
    set(CMAKE_CXX_COMPILER ${OVRA_MINGW_CXX})
  else()
    find_program(CMAKE_CXX_COMPILER
      NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++ REQUIRED)
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
