# Builds the probe for 64-bit RISC-V with Debian's g++-riscv64-linux-gnu:
#   cmake -S . -B build-riscv64 --toolchain cmake/riscv64-linux-gnu.cmake -DBUILD_TESTING=OFF
set(forkcheck_triplet riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
