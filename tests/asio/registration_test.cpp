// The DLL as Windows and COM see it.
#include "simulator/host/scratch_registry.h"
#include "tests/asio/support/asio_fixture.h"

namespace test {
namespace {

// The same class as the text below; the two must be changed together. The last eight bytes stand
// in the text in their own order.
constexpr CLSID kClassId = {0xC8A28E34, 0x621D, 0x4D92, {0x83, 0xB5, 0x2C, 0xE2, 0x5F, 0xD7, 0x59, 0xB3}};
const std::string kClassIdText = "{C8A28E34-621D-4D92-83B5-2CE25FD759B3}";
const std::string kServerKey = "CLSID\\" + kClassIdText + "\\InprocServer32";

// Gives nullopt for a value that is missing, is not a string or does not fit into MAX_PATH
// characters. A null name means the default value of the key.
std::optional<std::string> storedText(HKEY root, const std::string& key, const char* name) {
    char text[MAX_PATH]{};
    DWORD size = sizeof(text);
    const LSTATUS status = RegGetValueA(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size);
    return status == ERROR_SUCCESS ? std::optional(text) : std::nullopt;
}

// Creates the key if need be. The size counts the closing NUL, which a REG_SZ value should
// include.
void storeText(HKEY root, const std::string& key, const char* name, const std::string& text) {
    RegSetKeyValueA(root, key.c_str(), name, REG_SZ, text.c_str(), text.size() + 1);
}

std::string modulePath() {
    char path[MAX_PATH]{};
    GetModuleFileNameA(driverModule(), path, sizeof(path));
    // CharLowerA works in place and returns its argument. The DLL registers its path in lower
    // case, so the comparison needs it so.
    return CharLowerA(path);
}

// Other tests use the real classes at the same time.
class Registration : public testing::Test {
protected:
    // The members exist before this body runs, so the scratch registry is already there when the
    // keys are written.
    Registration() {
        HKEY classes = nullptr;
        // Writing an empty value is a short way to create both keys, so that the open below finds
        // them.
        RegSetKeyValueA(HKEY_LOCAL_MACHINE, "Classes\\CLSID", nullptr, REG_NONE, nullptr, 0);
        RegOpenKeyA(HKEY_LOCAL_MACHINE, "Classes", &classes);
        // Sends everything under HKEY_CLASSES_ROOT in this process to the key just made. The
        // mapping outlasts the handle, which can be closed at once.
        RegOverridePredefKey(HKEY_CLASSES_ROOT, classes);
        RegCloseKey(classes);
    }
    // The mapping holds for the whole process, so later tests would inherit it. This body runs
    // before the members go, hence while the scratch registry still exists.
    ~Registration() override { RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr); }

    MessageBoxes mMessageBoxes;
    sim::ScratchRegistry mRegistry;
};

TEST_F(Registration, WritesReplacesAndRemovesItsEntries) {
    // Removing what was never registered counts as success.
    EXPECT_EQ(exported("DllUnregisterServer")(), S_OK);
    // A class registered from another path is replaced as a whole: the path is new and the foreign
    // value beside it is gone.
    storeText(HKEY_CLASSES_ROOT, kServerKey, nullptr, "c:\\elsewhere.dll");
    storeText(HKEY_CLASSES_ROOT, kServerKey, "Foreign", "x");
    ASSERT_EQ(exported("DllRegisterServer")(), S_OK);
    EXPECT_EQ(storedText(HKEY_CLASSES_ROOT, "CLSID\\" + kClassIdText, nullptr), "TZ3 USB ASIO driver");
    EXPECT_EQ(storedText(HKEY_CLASSES_ROOT, kServerKey, nullptr), modulePath());
    EXPECT_EQ(storedText(HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel"), "Apartment");
    EXPECT_EQ(storedText(HKEY_CLASSES_ROOT, kServerKey, "Foreign"), std::nullopt);

    // From the same path again, the class stays as it is and the settings go.
    storeText(HKEY_CLASSES_ROOT, kServerKey, "Foreign", "x");
    storeDword(kSettingsKey, "LastInputs", 8);
    ASSERT_EQ(exported("DllRegisterServer")(), S_OK);
    EXPECT_EQ(storedText(HKEY_CLASSES_ROOT, kServerKey, "Foreign"), "x");
    EXPECT_EQ(storedDword(kSettingsKey, "LastInputs"), std::nullopt);
    EXPECT_EQ(storedText(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"), kClassIdText);
    EXPECT_EQ(storedText(HKEY_LOCAL_MACHINE, kDriverKey, "Description"), "TZ3 USB ASIO driver");

    EXPECT_EQ(exported("DllUnregisterServer")(), S_OK);
    EXPECT_EQ(storedText(HKEY_CLASSES_ROOT, "CLSID\\" + kClassIdText, nullptr), std::nullopt);
    EXPECT_EQ(storedText(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"), std::nullopt);
    EXPECT_TRUE(mMessageBoxes.shown.empty());
}

TEST_F(Registration, ReportsEachWriteThatIsRefused) {
    // One for each value checked in the test above: the class name, the path, the threading model,
    // and the driver's CLSID and description.
    constexpr size_t kWrites = 5;
    for (size_t refused = 0; refused < kWrites; ++refused) {
        // Without this, a class already registered from the same path would be left alone, and
        // fewer than five writes would take place.
        exported("DllUnregisterServer")();
        size_t writes = 0;
        const ImportPatch<decltype(RegSetValueExA)> denial(
            driverModule(), "RegSetValueExA", [&](auto original, auto... arguments) {
                // Counts from zero: with refused at 2, writes 0 and 1 go through and the third is
                // denied.
                return writes++ == refused ? ERROR_ACCESS_DENIED : original(arguments...);
            });
        EXPECT_EQ(exported("DllRegisterServer")(), -1) << refused;
    }
    // Each round shows exactly one box, with the same text whichever write was refused.
    EXPECT_EQ(mMessageBoxes.shown,
              std::vector<std::string>(kWrites, "TZ3 USB ASIO driver: Register Server failed ! (-105)"));
}

TEST(Module, HasItsExportsAndVersion) {
    uintptr_t ordinal = 1;
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllCanUnloadNow", "DllGetClassObject",
                             "wy_GetAsioDriverVersion"}) {
        ASSERT_NE(exported(name), nullptr) << name;
        // GetProcAddress takes a small number in place of a name as an ordinal. The names are
        // listed in ordinal order from 1, and after the loop 6 must find nothing.
        EXPECT_EQ(exported(name), exported(reinterpret_cast<const char*>(ordinal++))) << name;
    }
    EXPECT_EQ(exported(reinterpret_cast<const char*>(ordinal)), nullptr);
    EXPECT_EQ(exported<uint32_t()>("wy_GetAsioDriverVersion")(), 0x02091C00U);

    std::vector<char> resource(GetFileVersionInfoSizeA(modulePath().c_str(), nullptr));
    VS_FIXEDFILEINFO* version = nullptr;
    UINT size = 0;
    ASSERT_TRUE(GetFileVersionInfoA(modulePath().c_str(), 0, resource.size(), resource.data()));
    ASSERT_TRUE(VerQueryValueA(resource.data(), "\\", reinterpret_cast<void**>(&version), &size));
    EXPECT_EQ(version->dwFileVersionMS, 0x00020009U);
    EXPECT_EQ(version->dwFileVersionLS, 0x001C0000U);
}

TEST(Module, StaysLoadedWhileAnAggregatedObjectLives) {
    // Stands in for an aggregating owner. It lives on the stack and only counts, so reaching zero
    // references deletes nothing, and its E_NOTIMPL is easy to recognise when a call is passed on
    // to it.
    struct Outer final : IUnknown {
        HRESULT QueryInterface(REFIID, void**) noexcept override { return E_NOTIMPL; }
        ULONG AddRef() noexcept override { return ++references; }
        ULONG Release() noexcept override { return --references; }
        ULONG references = 0;
    } outer;
    const auto getClassObject = exported<decltype(DllGetClassObject)>("DllGetClassObject");
    const auto canUnload = exported("DllCanUnloadNow");

    IClassFactory* factory = nullptr;
    IUnknown* inner = nullptr;
    IASIO* driver = nullptr;
    EXPECT_EQ(getClassObject(IID_IUnknown, IID_PPV_ARGS(&factory)), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(getClassObject(kClassId, IID_PPV_ARGS(&factory)), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&inner)), E_NOINTERFACE);
    // COM allows an aggregated object to be asked only for IUnknown at its creation. What comes
    // back is the inner object's own IUnknown, which does not pass its calls on to the outer one.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_PPV_ARGS(&inner)), S_OK);
    // From here on only the object itself can keep the DLL loaded.
    factory->Release();

    // The driver's interface is asked for by its class id. The reference is counted on the outer
    // object, not the inner one.
    ASSERT_EQ(inner->QueryInterface(kClassId, reinterpret_cast<void**>(&driver)), S_OK);
    EXPECT_EQ(outer.references, 1U);
    // The driver interface passes the question on to the outer object, whose answer comes back.
    EXPECT_EQ(driver->QueryInterface(kClassId, reinterpret_cast<void**>(&factory)), E_NOTIMPL);
    driver->Release();
    // The outer count is back at zero, but the inner object is still alive and holds the DLL until
    // its own release.
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(inner->Release(), 0U);
    EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
}  // namespace test
