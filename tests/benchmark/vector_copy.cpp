#include "tests/benchmark/vector_copy.h"

#include "tests/benchmark/copy_loop.h"

namespace test {

// In a file of its own, which is compiled for processors that have it.
void copyWithAvx2(void* destination, const void* source, size_t bytes);

std::vector<VectorCopy> vectorCopies() {
    // Every x86-64 processor has SSE2.
    std::vector<VectorCopy> copies = {{"SSE2", copyInVectors<16>}};
    if (__builtin_cpu_supports("avx2")) {
        copies.push_back({"AVX2", copyWithAvx2});
    }
    return copies;
}

}  // namespace test
