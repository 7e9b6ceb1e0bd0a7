# Shared by the toolchain files beside it: Debian's cross compilers
# (g++-TRIPLET) and the C library they link (/usr/TRIPLET), for the machine
# whose row in machines.txt names that triplet.
#   set(forkcheck_triplet ...) first.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/machines.txt row REGEX "^[^ #]+ ${forkcheck_triplet} ")
if(NOT row)
	message(FATAL_ERROR "cmake/machines.txt lists no machine with the triplet ${forkcheck_triplet}")
endif()
string(REGEX REPLACE " .*" "" CMAKE_SYSTEM_PROCESSOR "${row}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${forkcheck_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${forkcheck_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${forkcheck_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
