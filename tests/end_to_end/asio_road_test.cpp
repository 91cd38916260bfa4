// ./run's own ASIO host, where the driver refuses what it asks for.
#include <gtest/gtest.h>

#include "simulator/host/asio_road.h"
#include "simulator/host/failure.h"
#include "simulator/host/rig.h"

namespace test {
namespace {

TEST(AsioRoad, ARefusedRateNamesTheDeviceAndTheRatesThatTheDriverOffers) {
    sim::Rig rig;
    ASSERT_TRUE(rig.plug(rig.add(*sim::findProduct(sim::kClassRateRange), sim::Speed::High)));
    try {
        const sim::AsioRoad road("FFFE:0007", 22050);
        ADD_FAILURE() << "the driver took 22050 Hz";
    } catch (const sim::Failure& refusal) {
        EXPECT_STREQ(refusal.what(),
                     "the ASIO driver cannot run FFFE:0007 at 22050 Hz; it offers 32, 44.1, 48, 88.2 and 96 kHz");
    }
    rig.shutDown();
}

}  // namespace
}  // namespace test
