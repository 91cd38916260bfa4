// The DLL's entry point, and its exports as yrtz3u_x64.def lists them.
#include "asio/driver/exception_barrier.h"
#include "asio/driver/format_text.h"
#include "asio/driver/module.h"
#include "asio/driver/registration.h"
#include "asio/driver/zk_asio_driver.h"
#include "shared/driver_name.h"
#include "shared/versions.h"

namespace {

constexpr HRESULT kRegistrationFailed = -1;
constexpr size_t kMessageSize = 128;

CUnknown* createAsioDriver(IUnknown* outer, HRESULT& /*result*/) {
    return catchingAll<CUnknown*>(nullptr, [outer] { return new ZkAsioDriver(outer); });
}

const FactoryEntry kFactoryEntries[] = {{getAsioDriverNameWide(), &kDriverClassId, createAsioDriver}};

HRESULT report(RegistrationResult result, const char* failureMessage) {
    if (result == RegistrationResult::Done) {
        return S_OK;
    }
    char text[kMessageSize]{};
    formatText(text, sizeof(text), failureMessage, static_cast<int32_t>(result));
    MessageBoxA(nullptr, text, getAsioDriverName(), MB_OK);
    return kRegistrationFailed;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void* /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        setModuleHandle(module);
    }
    return TRUE;
}

HRESULT WINAPI DllRegisterServer() {
    AsioRegistry::createKey(kAsioKeyPath);
    const char* name = getAsioDriverName();
    return report(registerAsioDriver(kDriverClassId, kModuleFileName, name, name, "Apartment"),
                  "Register Server failed ! (%d)");
}

HRESULT WINAPI DllUnregisterServer() {
    return report(unregisterAsioDriver(kDriverClassId, kModuleFileName, getAsioDriverName()),
                  "Unregister Server failed ! (%d)");
}

HRESULT WINAPI DllCanUnloadNow() {
    return isServerInUse() ? S_FALSE : S_OK;
}

HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return getClassObject(kFactoryEntries, rclsid, riid, ppv);
}

uint32_t wy_GetAsioDriverVersion() {
    return ZK_DRIVER_VERSION;
}

}  // extern "C"
