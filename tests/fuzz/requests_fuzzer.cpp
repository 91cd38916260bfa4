// A hostile process opens, uses and closes handles on a device on which a client, system sound and MIDI are at work,
// and rewrites its shared block between frames. The sanitizers and the machine's rules are the judges.
#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <vector>

#include "shared/oem_port_settings.h"
#include "shared/selectors_record.h"
#include "tests/fuzz/fuzzing.h"
#include "tests/support/studio.h"

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr int kMostSteps = 48;
constexpr uint64_t kKernelAddress = 0xFFFF800000001000;

// Those with a mixer, a channel map, codecs, port settings, digital sockets or an interrupt pipe.
constexpr sim::UsbId kProductsWithOwnRequests[] = {sim::kClassMidi,  {0x041E, 0x3000}, {0x0644, 0x8017},
                                                   {0x0644, 0x8020}, {0x0A4A, 0x5B01}, {0x0A92, 0x0111},
                                                   {0x1346, 0x100A}, {0x200C, 0x1009}};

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
                                          &Intruder::setSelectors, &Intruder::setPort,      &Intruder::map,
                                          &Intruder::attach,       &Intruder::registerApc,  &Intruder::scribble,
                                          &Intruder::sendAnything, &Intruder::sendProperty, &Intruder::scribble};
        (this->*pick(mInput, kSteps))();
    }

private:
    DeviceHandle& anyHandle() { return pick(mInput, mHandles); }

    uint32_t anyWord() {
        if (mInput.ConsumeBool()) {
            return mInput.ConsumeIntegralInRange(0U, 7U);
        }
        return mInput.ConsumeBool() ? pick(mInput, kEdgeWords) : mInput.ConsumeIntegral<uint32_t>();
    }

    void wait() { mProcess.sleep(mInput.ConsumeIntegralInRange(1, 30) * 1ms, mInput.ConsumeBool()); }

    void open() {
        mHandles.emplace_back(mProcess,
                              mPath + mInput.PickValueInArray({"", "\\IO", "\\CONTROL", "\\FW_UPDATE", "\\"}));
    }

    // A closed handle would waste the steps that pick it, and so would having none.
    void close() {
        DeviceHandle& handle = anyHandle();
        handle.close();
        handle = DeviceHandle(mProcess, mPath + mInput.PickValueInArray({"", "\\IO"}));
    }

    // With each of the records' lengths in turn, since a request takes only its own.
    void sendAnything() {
        const uint32_t code = zkIoControlCode(mInput.ConsumeIntegralInRange(0, 63));
        // The simulated process shares the fuzzer's memory, so the records that hold an address have their own steps.
        const bool holdsAddress =
            code == ZKIOCTL_ATTACH_FILE || code == ZKIOCTL_REGISTER_APC_BS || code == ZKIOCTL_REGISTER_APC_Notify;
        const sim::Bytes start = mInput.ConsumeBytes<uint8_t>(holdsAddress ? 0 : mInput.ConsumeIntegralInRange(0, 16));
        const size_t mostInput = mInput.PickValueInArray<size_t>({SIZE_MAX, SIZE_MAX, 0, 7});
        const HANDLE handle = anyHandle().handle();
        auto lengths = std::to_array(kRecordLengths);
        std::ranges::rotate(lengths, &pick(mInput, lengths));
        for (const size_t length : lengths) {
            sim::Bytes buffer = start;
            buffer.resize(length);
            const NTSTATUS status =
                mProcess
                    .deviceIoControl(handle, code, buffer.data(), std::min(length, mostInput), buffer.data(), length)
                    .status;
            if (status != STATUS_INVALID_PARAMETER && status != STATUS_INVALID_PARAMETER_3) {
                break;
            }
        }
    }

    void sendProperty() {
        const uint32_t code = mInput.ConsumeIntegralInRange(0, 40);
        const bool selectsFile = code >= ZKPROP_GET_FIRST_FILE && code <= ZKPROP_SET_PRIMARY_OUTPUT_FILE;
        const std::array<uint32_t, 5> words = {anyWord(), anyWord(), anyWord(), anyWord(), anyWord()};
        anyHandle().tryProperty(code, words, selectsFile ? ZKIOCTL_SELECT_FILE : ZKIOCTL_PROPERTY_REQUEST);
    }

    // Nearly all formats that are made up are refused at once, so these are a step or two from the present one.
    void setFormat() {
        const DeviceHandle& handle = anyHandle();
        StreamState state;
        handle.request(ZKIOCTL_GET_STREAM_STATE, &state, sizeof(state));
        StreamFormat& format = state.format;
        const auto perhapsChange = [this](uint32_t& field, std::span<const uint32_t> values) {
            if (mInput.PickValueInArray({false, false, false, true})) {
                field = pick(mInput, values);
            }
        };
        perhapsChange(format.rate, kRates);
        perhapsChange(format.inChannels, kChannelCounts);
        perhapsChange(format.inResolution, kResolutions);
        perhapsChange(format.outChannels, kChannelCounts);
        perhapsChange(format.outResolution, kResolutions);
        perhapsChange(format.configuration, kEdgeWords);
        handle.setFormat(format);
    }

    void setSelectors() { changeRecord(ZKIOCTL_GET_SELECTORS, ZKIOCTL_SET_SELECTORS, sizeof(SelectorsRecord)); }
    void setPort() { changeRecord(ZKIOCTL_GET_PORT_SETTINGS, ZKIOCTL_SET_PORT_SETTINGS, sizeof(OemPortSettings)); }

    // Hands the driver's own record back with a run of words changed.
    void changeRecord(uint32_t getCode, uint32_t setCode, size_t size) {
        constexpr size_t kLongestRun = 100;
        const DeviceHandle& handle = anyHandle();
        std::vector<uint32_t> words(size / sizeof(uint32_t));
        handle.request(getCode, words.data(), size);
        const std::span rest(&pick(mInput, words), std::to_address(words.end()));
        const size_t run = mInput.ConsumeBool() ? 1 : mInput.ConsumeIntegralInRange<size_t>(1, kLongestRun);
        std::ranges::fill(rest.first(std::min(run, rest.size())), anyWord());
        handle.request(setCode, words.data(), size);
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
    // Whether the administrator's requests are served is up to the input too.
    sim::Process mProcess{mInput.ConsumeBool() ? sim::Token::administrator() : sim::Token()};
    std::vector<DeviceHandle> mHandles;
    ClientSM* mBlock = static_cast<ClientSM*>(mProcess.allocate(sizeof(ClientSM)));
    HANDLE mEvent = mProcess.createEvent(false);
    HANDLE mThread = mProcess.openCurrentThread();
};

void runScenario(FuzzedDataProvider& input) {
    Bench bench(anyMachine(input));
    const sim::Product& product =
        input.ConsumeBool() ? *sim::findProduct(pick(input, kProductsWithOwnRequests)) : anyProductOfAnyFamily(input);
    BenchDevice& device = addInAnyFormat(bench, product, input);
    Studio studio(bench, device);
    device.plug();
    // Some requests act only on a device that nobody else uses.
    if (input.PickValueInArray({true, true, true, false})) {
        studio.start();
    }

    Intruder intruder(input, bench, device.path());
    for (int step = 0; step < kMostSteps && input.remaining_bytes() != 0; ++step) {
        intruder.step();
    }
    bench.sleep(10ms);
}

}  // namespace
}  // namespace test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    test::runScenario(input);
    return 0;
}
