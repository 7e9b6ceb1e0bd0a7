# Builds the probe for 64-bit little-endian POWER with Debian's g++-powerpc64le-linux-gnu:
#   cmake -S . -B build-ppc64el --toolchain cmake/powerpc64le-linux-gnu.cmake -DBUILD_TESTING=OFF
set(forkcheck_triplet powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
