// An ASIO host that uses every channel. It knows the driver only through the registry, COM and IASIO.
#pragma once

#include <mutex>
#include <string>

#include "simulator/host/installed_driver.h"
#include "simulator/host/road.h"

namespace sim {

// ASIO's callbacks carry no context, so there can be only one at a time.
class AsioRoad final : public Road {
public:
    // Without a rate the device keeps its own. The device's name is for messages.
    AsioRoad(const std::string& device, std::optional<uint32_t> rate);
    ~AsioRoad() override;

    RoadFormat format() const override { return mFormat; }
    void start(const Programme& programme) override;
    std::vector<int32_t> collectInput() override;

private:
    // What the driver answers to each rate that a host may ask for.
    std::string offeredRates() const;
    void readFormat();
    void createBuffers();
    void onBufferSwitch(int32_t half);

    ComApartment mApartment;
    AsioDriver mDriver = createInstalledDriver();
    RoadFormat mFormat;
    ASIOCallbacks mCallbacks;

    // The inputs, then the outputs.
    std::vector<ASIOBufferInfo> mBuffers;

    const Programme* mProgramme = nullptr;
    uint64_t mFramesPlayed = 0;

    std::mutex mInputMutex;
    std::vector<int32_t> mInput;
};

}  // namespace sim
