#include "simulator/host/panel_run.h"

#include <cstdio>

#include "simulator/host/failure.h"
#include "simulator/host/installed_driver.h"
#include "simulator/host/set_up.h"

namespace sim {

void runPanel(const Options& options) {
    Rig rig;
    plugChosenDevice(rig, options);
    {
        const ComApartment apartment;
        const AsioDriver driver = createInstalledDriver();
        std::printf("The control panel is open for %s; Close ends the run.\n", toString(options.product->id).c_str());
        std::fflush(stdout);
        if (driver->init(nullptr) != ASIOTrue || driver->controlPanel() != ASE_OK) {
            throw Failure("the control panel did not open");
        }
    }
    rig.shutDown();
}

}  // namespace sim
