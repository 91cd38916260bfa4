/*
 * Plugs the chosen device into a fresh simulated machine, opens the installed ASIO driver's
 * control panel on it, and shuts the machine down once the panel is closed.
 */
#include "simulator/host/panel_run.h"

#include <cstdio>
#include <cstdlib>

#include "simulator/host/failure.h"
#include "simulator/host/installed_driver.h"
#include "simulator/host/set_up.h"

namespace sim {

void runPanel(const Options& options) {
    Rig rig;
    plugChosenDevice(rig, options);
    {
        // Locals go in reverse order: the driver is released before the apartment ends, and both
        // are gone before shutDown looks for anything left behind.
        const ComApartment apartment;
        const AsioDriver driver = createInstalledDriver();
        // ./run starts a display of its own where there is none.
        if (const char* display = std::getenv("RUN_VIRTUAL_DISPLAY")) {
            std::printf("There is no display, so the panel opens on the virtual display %s; Ctrl-C ends the run.\n",
                        display);
        }
        std::printf("The control panel is open for %s; Close ends the run.\n", toString(options.product->id).c_str());
        std::fflush(stdout);
        if (driver->init(nullptr) != ASIOTrue || driver->controlPanel() != ASE_OK) {
            throw Failure("the control panel did not open");
        }
    }
    rig.shutDown();
}

}  // namespace sim
