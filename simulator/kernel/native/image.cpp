// A native driver is a shared object beside the program, which exports the kernel's functions to it. It stays loaded,
// because the sanitizers and the fuzzer hold on to its symbols and counters, so its globals survive an unload.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <stdexcept>

#include "simulator/kernel/host.h"

namespace sim {

Image::Image(const std::string& name) {
    static const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    void* library = dlopen((folder / (name + ".so")).c_str(), RTLD_NOW | RTLD_LOCAL);
    mEntryPoint = library != nullptr ? dlsym(library, "DriverEntry") : nullptr;
    Dl_info info = {};
    if (mEntryPoint == nullptr || dladdr(mEntryPoint, &info) == 0) {
        const char* reason = dlerror();
        throw std::runtime_error(reason != nullptr ? reason : "cannot load " + name);
    }
    const auto* base = static_cast<const uint8_t*>(info.dli_fbase);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
    mBase = reinterpret_cast<uintptr_t>(base);
    for (const auto& segment :
         std::span(reinterpret_cast<const Elf64_Phdr*>(base + header->e_phoff), header->e_phnum)) {
        mSize = std::max<size_t>(mSize, segment.p_vaddr + segment.p_memsz);
    }
}

Image::~Image() = default;

}  // namespace sim
