// The base services that need no kernel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "usbdriver/kernel/byte_fifo.h"
#include "usbdriver/kernel/byte_reader.h"
#include "usbdriver/kernel/kernel_object.h"

namespace test {
namespace {

using testing::ElementsAre;

class Tracked : public KernelObject {
public:
    Tracked(int name, std::vector<int>& deleted) : mName(name), mDeleted(deleted) {}
    ~Tracked() override { mDeleted.push_back(mName); }

private:
    int mName;
    std::vector<int>& mDeleted;
};

TEST(KernelObjectArray, DeletesAnObjectWithItsLastReferenceAndKeepsTheOrder) {
    std::vector<int> deleted;
    auto* twice = new Tracked(1, deleted);
    auto* shared = new Tracked(2, deleted);
    auto* once = new Tracked(3, deleted);
    KernelObjectList<Tracked> other;
    other.push(shared);
    {
        KernelObjectList<Tracked> list;
        for (Tracked* object : {twice, shared, twice, once}) {
            list.push(object);
        }
        list.removeAndRelease(twice);
        EXPECT_THAT((std::array{list.get(-1), list.get(0), list.get(1), list.get(2), list.get(3)}),
                    ElementsAre(nullptr, shared, twice, once, nullptr));
        EXPECT_EQ(other.remove(once), nullptr);
        EXPECT_TRUE(deleted.empty());
    }
    EXPECT_THAT(deleted, ElementsAre(1, 3));

    other.dropAll();
    EXPECT_TRUE(shared->isUnreferenced());
    delete shared;
}

TEST(KernelObjectArray, TakesNoReferenceToWhatItRefuses) {
    KernelObjectArray list;
    EXPECT_FALSE(list.push(nullptr));
    for (int count = 0; count < 64; ++count) {
        ASSERT_TRUE(list.push(new KernelObject));
    }
    KernelObject extra;
    EXPECT_FALSE(list.push(&extra));
    EXPECT_TRUE(extra.isUnreferenced());
    EXPECT_FALSE(list.contains(&extra));
}

TEST(ByteReader, NeverLeavesItsBuffer) {
    std::vector<uint8_t> bytes = {0x34, 0x12, 0xAB, 0xCD, 0xEF};
    ByteReader reader(bytes.data(), 5);
    uint16_t word = 0;
    reader.readU16(word);
    EXPECT_EQ(word, 0x1234);
    EXPECT_THAT((std::array{reader.peekByte(2), reader.peekByte(3), reader.peekByte(UINT32_MAX)}),
                ElementsAre(0xEF, 0, 0));

    std::array<uint8_t, 4> rest = {9, 9, 9, 9};
    reader.readBytes(rest.data(), -1).readBytes(rest.data(), 4);
    EXPECT_THAT(rest, ElementsAre(0xAB, 0xCD, 0xEF, 9));

    reader.setBuffer(bytes.data(), 5).skip(4);
    reader.readU16(word);
    EXPECT_EQ(word, 0x00EF);
    reader.skip(UINT32_MAX);
    EXPECT_EQ(reader.remaining(), 0U);
}

TEST(ByteFifo, ReportsWhatFitsAndKeepsTheOrderAcrossItsEnd) {
    std::array<uint8_t, 300> written{};
    std::iota(written.begin(), written.end(), 0);
    std::array<uint8_t, 300> read{};
    ByteFifo fifo;
    EXPECT_EQ(fifo.write(written.data(), 100), 100U);
    EXPECT_EQ(fifo.read(read.data(), 300), 100U);

    EXPECT_EQ(fifo.write(written.data(), 300), 256U);
    EXPECT_EQ(fifo.write(written.data(), 1), 0U);
    EXPECT_EQ(fifo.read(read.data(), 300), 256U);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 256, read.begin()));
}

}  // namespace
}  // namespace test
