// The base services, called directly on a simulated machine. The machine's shutdown finds whatever they leave behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/kernel/pool.h"
#include "shared/kernel/spin_lock.h"
#include "simulator/kernel/machine.h"
#include "usbdriver/kernel/contig_buffer.h"
#include "usbdriver/kernel/kernel_string.h"
#include "usbdriver/kernel/registry.h"
#include "usbdriver/kernel/user_buffer_mapping.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/work_thread.h"

namespace test {
namespace {

using namespace std::chrono_literals;

std::string textOf(const KernelUnicodeString& string) {
    return {string.buffer(), string.buffer() + (string.counted()->Length / sizeof(WCHAR))};
}

class BaseServices : public testing::Test {
protected:
    void TearDown() override { mMachine.shutDown(); }

    sim::Machine mMachine;
};

TEST_F(BaseServices, OnlyADwordIsReadFromTheRegistry) {
    const struct {
        sim::RegistryValue stored;
        int32_t expected;
    } cases[] = {
        {{REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}}, -2},   {{REG_DWORD, {1, 0}}, 7},
        {{REG_DWORD, std::vector<uint8_t>(64, 1)}, 7}, {{REG_BINARY, {1, 0, 0, 0}}, 7},
        {{REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}}, 7},    {{REG_SZ, {'1', 0, '2', 0, '3', 0, '4', 0, 0, 0}}, 7},
    };
    for (const auto& [stored, expected] : cases) {
        mMachine.registry().setValue(sim::serviceKey("YR_TZ3_USB_USB"), "Value", stored);
        EXPECT_EQ(registryGetLong(kServiceKey, L"Value", 7), expected) << stored.type << ", " << stored.data.size();
    }

    // A value that was never stored is nothing to warn of; a key that is not there is.
    mMachine.debugLog().clear();
    EXPECT_EQ(registryGetLong(kServiceKey, L"Missing", 7), 7);
    EXPECT_FALSE(mMachine.debugLog().contains("WARNING"));
    EXPECT_FALSE(NT_SUCCESS(registrySetLong(kMmeParametersKey, L"Value", 1)));
    EXPECT_TRUE(mMachine.debugLog().contains("WARNING registrySetLong failed"));
}

TEST_F(BaseServices, AStringTakesWholeTextsOrNothing) {
    KernelUnicodeString string(4);
    EXPECT_TRUE(string.setHex(0xA4A) && string.append(L"_"));
    EXPECT_FALSE(string.append(L"too long"));
    EXPECT_EQ(textOf(string), "A4A_");
    string.setDecimal(23);
    EXPECT_EQ(textOf(string), "23");
    EXPECT_EQ(KernelUnicodeString(40000).counted()->MaximumLength, 0xFFFF);

    mMachine.failAllocation(1);
    KernelUnicodeString withoutBuffer(4);
    EXPECT_FALSE(withoutBuffer.assign(L"a") || withoutBuffer.setDecimal(1));
    EXPECT_EQ(registryGetLong(withoutBuffer.buffer(), L"Value", 7), 7);
}

TEST_F(BaseServices, WhatDispatchLevelForbidsIsRefusedWithoutStoppingTheSystem) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    SpinLock lock;
    const SpinLockGuard guard(lock);
    EXPECT_EQ(KeWaitForEvent(&event, 0, WaitId::Sleep), STATUS_TIMEOUT);
    sleepMilliseconds(10);
    EXPECT_EQ(mMachine.debugLog().count("KeWaitForEvent - invalid IRQ Level 2 / timeout 10 /ID 16"), 1U);
    EXPECT_EQ(poolAllocPaged(16), nullptr);
}

TEST_F(BaseServices, AContiguousBufferIsKeptWhileItIsLargeEnough) {
    ContigBuffer buffer;
    uint8_t* first = buffer.allocate(ContigBuffer::kBelow4GB, 8192);
    EXPECT_EQ(std::exchange(first[8191], 1), 0);
    EXPECT_EQ(buffer.allocate(ContigBuffer::kBelow4GB, 100), first);
    EXPECT_EQ(first[8191], 1);

    mMachine.failAllocation(1);
    EXPECT_EQ(buffer.allocate(ContigBuffer::kBelow4GB, 8193), nullptr);
    EXPECT_EQ(buffer.size(), 0U);
}

TEST_F(BaseServices, EveryUnmapWaitsForTheMappingsUsers) {
    std::vector<int> client(1024);
    UserBufferMapping mapping;
    for (int round = 1; round <= 3; ++round) {
        EXPECT_FALSE(MappingUse<int>(mapping));
        ASSERT_NE(mapping.map(client.data(), client.size() * sizeof(int), KernelMode), nullptr);
        sim::Thread& user = mMachine.spawn("user", [&] {
            const MappingUse<int> use(mapping);
            mMachine.sleep(10ms);
            EXPECT_FALSE(MappingUse<int>(mapping)) << "a new use began after the unmap had";
            *use = round;
        });
        mMachine.sleep(1ms);
        mapping.unmap();
        EXPECT_EQ(client[0], round);
        mMachine.join(user);
    }
}

TEST_F(BaseServices, TheWorkThreadRunsEachCodeOnceAndRefusesWhatItCannotQueue) {
    std::vector<WorkCode> handled;
    KernelWorkThread thread;
    EXPECT_FALSE(thread.post(WORK_RESUME_MME));
    ASSERT_TRUE(thread.init(
        [](WorkCode code, void* context) {
            static_cast<std::vector<WorkCode>*>(context)->push_back(code);
            sleepMilliseconds(10);
        },
        &handled));

    std::vector<WorkCode> posted = {WORK_CALL_REPLUG};
    thread.post(posted.back());
    mMachine.sleep(1ms);
    for (int count = 0; count < 256; ++count) {
        posted.push_back(count % 3 == 0 ? WORK_RESTART_STREAM : WORK_RESET_MIDI_IN);
        EXPECT_TRUE(thread.post(posted.back()));
    }
    EXPECT_FALSE(thread.post(WORK_RESUME_MME));
    mMachine.sleep(5s);
    EXPECT_EQ(handled, posted);

    // The item that is running ends; the one behind it never begins.
    handled.clear();
    thread.post(WORK_RESUME_MME);
    thread.post(WORK_CALL_REPLUG);
    mMachine.sleep(1ms);
    thread.stop();
    EXPECT_FALSE(thread.post(WORK_RESUME_MME));
    EXPECT_THAT(handled, testing::ElementsAre(WORK_RESUME_MME));
}

}  // namespace
}  // namespace test
