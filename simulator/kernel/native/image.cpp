// A native driver is a shared object beside the program, which exports the kernel's functions to it. It stays loaded,
// because the sanitizers and the fuzzer hold on to its symbols and counters; each load puts its first data back
// instead.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <vector>

#include "simulator/kernel/host.h"

namespace sim {
namespace {

// Not memcpy, which the sanitizer would stop at the guard zones between the variables.
void copyUnchecked(uint8_t* destination, const uint8_t* source, size_t size) {
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(size) : : "memory");
}

void resetData(uint8_t* data, size_t size) {
    static std::map<uint8_t*, std::vector<uint8_t>> asFirstLoaded;
    const auto [saved, isFirstLoad] = asFirstLoaded.try_emplace(data, size);
    if (isFirstLoad) {
        copyUnchecked(saved->second.data(), data, size);
    } else {
        copyUnchecked(data, saved->second.data(), size);
    }
}

}  // namespace

Image::Image(const std::string& name) {
    static const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    void* library = dlopen((folder / (name + ".so")).c_str(), RTLD_NOW | RTLD_LOCAL);
    mEntryPoint = library != nullptr ? dlsym(library, "DriverEntry") : nullptr;
    Dl_info info = {};
    if (mEntryPoint == nullptr || dladdr(mEntryPoint, &info) == 0) {
        const char* reason = dlerror();
        throw std::runtime_error(reason != nullptr ? reason : "cannot load " + name);
    }
    auto* base = static_cast<uint8_t*>(info.dli_fbase);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
    mBase = reinterpret_cast<uintptr_t>(base);
    const Elf64_Phdr* data = nullptr;
    for (const auto& segment :
         std::span(reinterpret_cast<const Elf64_Phdr*>(base + header->e_phoff), header->e_phnum)) {
        mSize = std::max<size_t>(mSize, segment.p_vaddr + segment.p_memsz);
        // The variables are in the last one. The writable one before it turns read-only once it is relocated.
        data = segment.p_type == PT_LOAD ? &segment : data;
    }
    resetData(base + data->p_vaddr, data->p_memsz);
}

Image::~Image() = default;

}  // namespace sim
