# Builds the probe for x86-64 with Debian's g++-x86-64-linux-gnu:
#   cmake -S . -B build-amd64 --toolchain cmake/x86_64-linux-gnu.cmake -DBUILD_TESTING=OFF
set(forkcheck_triplet x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
