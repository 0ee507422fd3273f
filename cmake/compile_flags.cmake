# The language level and warnings of every build of these sources.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
# Results are fixed to the bit (signed zeros, NaN): no fused or reordered arithmetic.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
