// mingw-w64's kernel headers expect the compiler's intrinsics to have C++ linkage already.
#include <x86intrin.h>
