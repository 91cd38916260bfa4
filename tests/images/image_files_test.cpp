// What Windows looks at before it agrees to load a driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/win32.h"

#include <imagehlp.h>

#include "simulator/kernel/windows/modules.h"

namespace test {
namespace {

// mayImportFrom is an upper limit: a driver may leave out modules listed here, but one import from
// elsewhere fails the test. Names are compared letter for letter, case included.
struct DriverFile {
    const char* name;
    std::set<std::string> mayImportFrom;
};

const DriverFile kDriverFiles[] = {
    {"yrtz3usb.sys", {"hal.dll", "ntoskrnl.exe", "usbd.sys"}},
    {"yrtz3wdm.sys", {"hal.dll", "ntoskrnl.exe", "portcls.sys"}},
};

// Gives the four parts of the file version, highest first. A file without a version resource gives
// an empty vector, which then fails the comparison with four numbers.
std::vector<int> fileVersionOf(const std::string& path) {
    std::vector<char> resource(GetFileVersionInfoSizeA(path.c_str(), nullptr));
    void* found = nullptr;
    UINT size = 0;
    if (GetFileVersionInfoA(path.c_str(), 0, resource.size(), resource.data()) == FALSE ||
        VerQueryValueA(resource.data(), "\\", &found, &size) == FALSE) {
        return {};
    }
    // The found block lies inside the resource buffer, so the numbers are copied out before the
    // buffer goes.
    const auto& info = *static_cast<const VS_FIXEDFILEINFO*>(found);
    // Each half packs two 16-bit parts: 0x00020009 gives 2 and 9, 0x001C0000 gives 28 and 0.
    return {HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS), HIWORD(info.dwFileVersionLS),
            LOWORD(info.dwFileVersionLS)};
}

TEST(DriverFiles, AreNativeImagesWithAChecksumAndAVersionThatNeedOnlyTheKernel) {
    for (const DriverFile& file : kDriverFiles) {
        SCOPED_TRACE(file.name);
        const std::string path = sim::pathBesideSimulator(file.name);
        DWORD storedChecksum = 0;
        DWORD checksum = 0;
        ASSERT_EQ(MapFileAndCheckSumA(path.c_str(), &storedChecksum, &checksum), DWORD{CHECKSUM_SUCCESS});
        EXPECT_EQ(storedChecksum, checksum);
        EXPECT_THAT(fileVersionOf(path), testing::ElementsAre(2, 9, 28, 0));

        // The flag maps the image without running its entry point or loading what it imports,
        // neither of which would work for a kernel driver in a user process.
        HMODULE module = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(module, nullptr);
        const IMAGE_NT_HEADERS& headers = sim::headersOf(module);
        EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
        EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_NATIVE);
        // The kernel loads a driver wherever it likes, and runs no initialiser of thread-local storage.
        EXPECT_EQ(headers.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, 0);
        EXPECT_EQ(headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].Size, 0U);

        std::set<std::string> exporters;
        for (const sim::Import& import : sim::importsOf(module)) {
            exporters.insert(import.module);
        }
        EXPECT_THAT(exporters,
                    testing::AllOf(testing::Contains("ntoskrnl.exe"), testing::IsSubsetOf(file.mayImportFrom)));
        FreeLibrary(module);
    }
}

}  // namespace
}  // namespace test
