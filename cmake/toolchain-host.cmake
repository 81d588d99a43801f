# Host tools, fuzz targets and benchmarks: native clang.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
