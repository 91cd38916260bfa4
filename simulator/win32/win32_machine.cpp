#include "simulator/win32/win32_machine.h"

#include <stdexcept>
#include <vector>

#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"
#include "simulator/win32/gateway.h"
#include "simulator/win32/redirects.h"

namespace sim {
namespace {

// Carries out the gateway's orders: each call runs on a simulated thread of its own, since it may wait.
class CallServer {
public:
    explicit CallServer(Gateway& gateway) : mGateway(gateway) {}

    // For the machine's first thread. Returns when it is time to shut down.
    void serve() {
        Thread& first = scheduler().current();
        first.isWatched = false;
        scheduler().setIdleHook([this](Time nextEvent) { return onIdle(nextEvent); });
        scheduler().blockOn(this);
        scheduler().setIdleHook({});
        first.isWatched = true;
    }

private:
    Time onIdle(Time nextEvent) {
        const Gateway::Orders orders = mGateway.awaitOrders(scheduler().now(), nextEvent);
        if (orders.shutDown) {
            scheduler().wakeAllOn(this);
        }
        mNextCall = orders.call;
        if (mNextCall != nullptr && mIdleWorkers.empty()) {
            scheduler().start("a real thread's call", objects().systemProcess(), [this] { work(); });
        } else if (mNextCall != nullptr) {
            scheduler().wake(*mIdleWorkers.back(), STATUS_SUCCESS);
            mIdleWorkers.pop_back();
        }
        return orders.clock;
    }

    void work() {
        Thread& self = scheduler().current();
        for (;;) {
            Gateway::Call& call = *mNextCall;
            self.isWatched = true;
            call.job();
            self.isWatched = false;
            mGateway.finish(call);
            mIdleWorkers.push_back(&self);
            scheduler().blockOn(&mIdleWorkers);
        }
    }

    Gateway& mGateway;
    // The worker takes it before the machine is next idle.
    Gateway::Call* mNextCall = nullptr;
    std::vector<Thread*> mIdleWorkers;
};

void runKernel(Gateway& gateway, uint64_t seed) {
    CallServer server(gateway);
    Machine machine({.seed = seed, .registry = makeRealRegistry()});
    try {
        machine.drivers().install(usbDriverPackage());
        machine.plugAndPlay().listen([](DeviceEvent event, DeviceNode& /*node*/) {
            if (event != DeviceEvent::QueryRemove) {
                broadcastDeviceChange();
            }
        });
        server.serve();
        machine.shutDown();
    } catch (const Violation&) {
        // Clients may still be reading their views, so the halted machine stays until it is told to go.
        gateway.fail(std::current_exception());
    }
}

}  // namespace

Win32Machine::Win32Machine() : mGateway(std::make_shared<Gateway>()) {
    if (currentGateway()) {
        throw std::logic_error("there can be only one machine at a time");
    }
    // A bad seed is the caller's to hear of, and the kernel's thread could only end the process with it.
    const uint64_t seed = defaultSeed();
    connectAsioDriver();
    setCurrentGateway(mGateway);
    mKernelThread = std::thread([gateway = mGateway, seed] { runKernel(*gateway, seed); });
}

Win32Machine::~Win32Machine() {
    stopKernel();
}

void Win32Machine::run(const std::function<void()>& job) {
    std::exception_ptr thrown;
    const bool ran = mGateway->call([&] {
        try {
            job();
        } catch (const std::exception&) {
            thrown = std::current_exception();
        }
    });
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    if (!ran) {
        mGateway->rethrowFailure();
        throw std::logic_error("the machine has been shut down");
    }
}

void Win32Machine::sleep(Duration duration) {
    run([duration] { machine().sleep(duration); });
}

Time Win32Machine::now() const {
    return mGateway->now();
}

void Win32Machine::keepRealTime() {
    mGateway->keepRealTime();
}

void Win32Machine::shutDown() {
    stopKernel();
    mGateway->rethrowFailure();
}

void Win32Machine::stopKernel() {
    if (mKernelThread.joinable()) {
        mGateway->requestShutDown();
        mKernelThread.join();
        setCurrentGateway(nullptr);
    }
}

}  // namespace sim
