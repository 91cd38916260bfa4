// Compiled with AVX2, and so called only where the processor has it. It includes nothing that another file might also
// compile, lest the linker keep this file's instance of it.
#include "tests/benchmark/copy_loop.h"

namespace test {

void copyWithAvx2(void* destination, const void* source, size_t bytes) {
    copyInVectors<32>(destination, source, bytes);
}

}  // namespace test
