# Shared by the toolchain files beside it: Debian's cross compilers
# (g++-TRIPLET) and the C library they link (/usr/TRIPLET).
#   set(forkcheck_triplet ...) and set(CMAKE_SYSTEM_PROCESSOR ...) first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${forkcheck_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${forkcheck_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${forkcheck_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
