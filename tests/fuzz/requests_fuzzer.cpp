// A hostile process opens, uses and closes handles on a device that another client streams through, and rewrites its
// shared block between frames. The sanitizers and the machine's rules are the judges.
//
// The seeds are random steps, one file for each product, so that even a short run begins with long sequences.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "shared/selectors_record.h"
#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr int kMostSteps = 48;
constexpr uint64_t kKernelAddress = 0xFFFF800000001000;

// One of each way to stream, and those with a mixer, a channel map, codecs, port settings or an interrupt pipe.
constexpr sim::UsbId kProducts[] = {sim::kClassMidi,      sim::kClassCaptureOnly, sim::kClassPlaybackOnly,
                                    sim::kAnyBulkProduct, sim::kAnyIsocProduct,   {0x041E, 0x3000},
                                    {0x0644, 0x8020},     {0x0A4A, 0x5B01},       {0x1346, 0x100A}};

constexpr uint32_t kRecordLengths[] = {0, 1, 4, 8, 10, 16, 24, 44, 64, 72, 256, 260, 3844, 98584};
constexpr uint32_t kRates[] = {0, 1, 8000, 32000, 44100, 48000, 96000, 192000, UINT32_MAX};
constexpr uint32_t kChannelCounts[] = {0, 1, 2, 4, 8, 32, 33};
constexpr uint32_t kResolutions[] = {0, 16, 20, 24, 32, 7};
constexpr uint32_t kEdgeWords[] = {0, 1, 2, 31, 32, 33, 256, 0x20000, INT32_MAX, 0x80000000, UINT32_MAX};

void NTAPI ignoreApc(void* /*context*/, void* /*argument1*/, void* /*argument2*/) {}

class Intruder {
public:
    Intruder(FuzzedDataProvider& input, Bench& bench, std::string path)
        : mInput(input), mBench(bench), mPath(std::move(path)) {
        mHandles.emplace_back(mProcess, mPath);
        mHandles.emplace_back(mProcess, mPath + kIoFile);
    }

    void step() {
        using Step = void (Intruder::*)();
        static constexpr Step kSteps[] = {&Intruder::wait,         &Intruder::open,         &Intruder::close,
                                          &Intruder::sendAnything, &Intruder::sendProperty, &Intruder::setFormat,
                                          &Intruder::setSelectors, &Intruder::map,          &Intruder::attach,
                                          &Intruder::registerApc,  &Intruder::scribble};
        (this->*mInput.PickValueInArray(kSteps))();
    }

private:
    DeviceHandle& anyHandle() { return mHandles[mInput.ConsumeIntegralInRange<size_t>(0, mHandles.size() - 1)]; }

    uint32_t anyWord() {
        return mInput.ConsumeBool() ? mInput.PickValueInArray(kEdgeWords) : mInput.ConsumeIntegral<uint32_t>();
    }

    void wait() { mProcess.sleep(mInput.ConsumeIntegralInRange(1, 30) * 1ms, mInput.ConsumeBool()); }

    void open() {
        mHandles.emplace_back(mProcess,
                              mPath + mInput.PickValueInArray({"", "\\IO", "\\CONTROL", "\\FW_UPDATE", "\\"}));
    }

    void close() { anyHandle().close(); }

    void sendAnything() {
        const uint32_t code = zkIoControlCode(mInput.ConsumeIntegralInRange(0, 63));
        std::vector<uint8_t> buffer(mInput.PickValueInArray(kRecordLengths));
        // The simulated process shares the fuzzer's memory, so the records that hold an address have their own steps.
        const bool holdsAddress =
            code == ZKIOCTL_ATTACH_FILE || code == ZKIOCTL_REGISTER_APC_BS || code == ZKIOCTL_REGISTER_APC_Notify;
        if (!holdsAddress && !buffer.empty()) {
            mInput.ConsumeData(buffer.data(), std::min(buffer.size(), mInput.ConsumeIntegralInRange<size_t>(0, 48)));
        }
        const size_t inputLength = mInput.ConsumeIntegralInRange<size_t>(0, buffer.size());
        mProcess.deviceIoControl(anyHandle().handle(), code, buffer.data(), inputLength, buffer.data(), buffer.size());
    }

    void sendProperty() {
        const uint32_t code = mInput.ConsumeIntegralInRange(0, 40);
        const bool selectsFile = code >= ZKPROP_GET_FIRST_FILE && code <= ZKPROP_SET_PRIMARY_OUTPUT_FILE;
        const std::array<uint32_t, 5> words = {anyWord(), anyWord(), anyWord(), anyWord(), anyWord()};
        anyHandle().tryProperty(code, words, selectsFile ? ZKIOCTL_SELECT_FILE : ZKIOCTL_PROPERTY_REQUEST);
    }

    void setFormat() {
        const StreamFormat format = {mInput.PickValueInArray(kRates),       mInput.PickValueInArray(kChannelCounts),
                                     mInput.PickValueInArray(kResolutions), mInput.PickValueInArray(kChannelCounts),
                                     mInput.PickValueInArray(kResolutions), mInput.ConsumeIntegralInRange(0U, 2U)};
        anyHandle().setFormat(format);
    }

    void setSelectors() {
        const DeviceHandle& handle = anyHandle();
        std::array<uint32_t, sizeof(SelectorsRecord) / sizeof(uint32_t)> words{};
        handle.request(ZKIOCTL_GET_SELECTORS, words.data(), sizeof(words));
        words[mInput.ConsumeIntegralInRange<size_t>(0, words.size() - 1)] = anyWord();
        handle.set(ZKIOCTL_SET_SELECTORS, words);
    }

    void map() {
        anyHandle().set(ZKIOCTL_GENERIC_REQUEST, WyIOCTL{.request = WYIOCTL_MAP_TO_USER,
                                                         .mParam1 = ZkDriverSMShared::kMemoryType,
                                                         .mParam2 = ZkDriverSMShared::cSize});
    }

    // Several handles may attach the one block.
    void attach() {
        const auto block = std::bit_cast<uint64_t>(mBlock);
        mBlock->mClientReady = 1;
        const uint8_t enable = mInput.PickValueInArray<uint8_t>({1, 1, 0, 2});
        const uint64_t address = mInput.PickValueInArray<uint64_t>({block, block, block + 1, 0, kKernelAddress});
        anyHandle().set(ZKIOCTL_ATTACH_FILE, AttachFileRecord{enable, address});
    }

    void registerApc() {
        const auto event = std::bit_cast<uint64_t>(mEvent);
        const auto thread = std::bit_cast<uint64_t>(mThread);
        const auto file = std::bit_cast<uint64_t>(anyHandle().handle());
        ApcRegistration record;
        record.context = mInput.PickValueInArray<uint64_t>({1, 0, UINT64_MAX});
        record.threadHandle = mInput.PickValueInArray<uint64_t>({thread, thread, event, file, 0});
        record.routineOrEvent = record.context != 0 ? std::bit_cast<uint64_t>(&ignoreApc)
                                                    : mInput.PickValueInArray<uint64_t>({event, thread, file, 0});
        anyHandle().set(mInput.ConsumeBool() ? ZKIOCTL_REGISTER_APC_BS : ZKIOCTL_REGISTER_APC_Notify, record);
    }

    // Samples can do no harm, so this aims at the words behind them, leaving out the gap that nobody reads.
    void scribble() {
        constexpr size_t kFirst = offsetof(AudioSM, mFramesWritten) / sizeof(uint32_t);
        constexpr size_t kLast = sizeof(ClientSM) / sizeof(uint32_t) - 1;
        constexpr size_t kGeometry = offsetof(AudioSM, mChannelsPerFrame) / sizeof(uint32_t);
        const size_t word = mInput.ConsumeBool() ? mInput.ConsumeIntegralInRange(kFirst, kLast)
                                                 : mInput.ConsumeIntegralInRange(kGeometry, kGeometry + 1);
        reinterpret_cast<uint32_t*>(mBlock)[word] = anyWord();
        mBench.sleep(3ms);
    }

    FuzzedDataProvider& mInput;
    Bench& mBench;
    std::string mPath;
    sim::Process mProcess;
    std::vector<DeviceHandle> mHandles;
    ClientSM* mBlock = static_cast<ClientSM*>(mProcess.allocate(sizeof(ClientSM)));
    HANDLE mEvent = mProcess.createEvent(false);
    HANDLE mThread = mProcess.openCurrentThread();
};

}  // namespace
}  // namespace test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace std::chrono_literals;
    FuzzedDataProvider input(data, size);

    test::Bench bench({.seed = input.ConsumeIntegral<uint8_t>() + 1U, .jitter = input.ConsumeBool() ? 200us : 0us});
    const std::string path = bench.plug(input.PickValueInArray(test::kProducts)).path();
    test::StreamingClient client(path);
    client.start();

    test::Intruder intruder(input, bench, path);
    for (int step = 0; step < test::kMostSteps && input.remaining_bytes() != 0; ++step) {
        intruder.step();
    }
    bench.sleep(10ms);
    return 0;
}
