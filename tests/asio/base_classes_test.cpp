/*
 * Checks the driver's string, collection, mutex and registry classes directly, without a driver or
 * a simulated machine. Each test walks one object through a sequence of states, so its later
 * expectations rest on the earlier steps.
 */
#include <gtest/gtest.h>

#include <thread>

#include "asio/driver/asio_registry.h"
#include "asio/driver/mutex.h"
#include "asio/driver/zk_collection.h"
#include "asio/driver/zk_string.h"
#include "simulator/host/scratch_registry.h"

namespace test {
namespace {

TEST(ZkString, GrowsCutsAndPads) {
    ZkString text("ab");
    text.setLength(5);
    EXPECT_STREQ(text.cStr(), "ab   ");

    std::string expected = text.cStr();
    for (int round = 0; round < 6; ++round) {
        // The source is the string's own buffer, so append must cope with growing while it reads
        // from there. Six doublings of 5 characters give 5 * 64 = 320.
        text.append(text.cStr());
        expected += expected;
    }
    EXPECT_EQ(text.cStr(), expected);
    EXPECT_EQ(text.length(), 320);

    text.setLength(1);
    text.append(nullptr);
    EXPECT_EQ(text.compare(ZkString("a")), 0);
    EXPECT_EQ(text.compare(ZkString('z', 3)), -1);
    EXPECT_TRUE(ZkString('\0', 3).isEmpty());

    text.format("%s!", std::string(3000, 'x').c_str());
    // Formatted text is cut at 2047 characters, so the exclamation mark is lost as well.
    EXPECT_EQ(text.cStr(), std::string(2047, 'x'));
}

TEST(ZkCollection, OwnsWhatItHoldsUpToItsLimit) {
    struct Mortal : ZkObject {
        explicit Mortal(bool& flag) : dead(flag) {}
        ~Mortal() override { dead = true; }
        bool& dead;
    };
    bool dead = false;
    auto* twice = new Mortal(dead);
    auto* between = new ZkString;
    ZkCollection collection;
    EXPECT_FALSE(collection.add(nullptr));
    collection.add(twice);
    collection.add(between);
    collection.add(twice);

    // Only the first of the two entries goes, leaving the string at 0 and the object at 1. The
    // object dies when its last entry is removed.
    collection.remove(twice);
    EXPECT_FALSE(dead);
    EXPECT_EQ(collection.at(0), between);
    EXPECT_EQ(collection.indexOf(twice), 1);
    collection.remove(twice);
    EXPECT_TRUE(dead);
    EXPECT_EQ(collection.at(1), nullptr);

    while (collection.add(between)) {
    }
    // Repeated entries count towards the limit, and the refused add ends the loop.
    EXPECT_EQ(collection.count(), 40960);
}

TEST(Mutex, OneUnlockByItsOwnerEndsNestedLocks) {
    // The process id keeps test runs in parallel from meeting in one system-wide name.
    const std::string name = "MutexTest_" + std::to_string(GetCurrentProcessId());
    Mutex mutex;
    ASSERT_TRUE(mutex.create(name.c_str(), true, true));
    EXPECT_FALSE(Mutex().create(name.c_str(), false, true));
    const auto lockElsewhere = [&] {
        Mutex::LockResult result{};
        std::thread([&] {
            // This thread does not own the mutex, so its unlock must change nothing. That is why
            // the first attempt below still times out.
            mutex.unlock();
            result = mutex.lock(0);
        }).join();
        return result;
    };

    EXPECT_EQ(mutex.lock(0), Mutex::LockResult::Acquired);
    EXPECT_EQ(lockElsewhere(), Mutex::LockResult::TimedOut);
    mutex.unlock();
    EXPECT_EQ(lockElsewhere(), Mutex::LockResult::Acquired);

    // That thread has ended without unlocking.
    EXPECT_EQ(mutex.lock(Mutex::kNoTimeLimit), Mutex::LockResult::Acquired);
}

TEST(AsioRegistry, ReadsBackOnlyItsOwnTypes) {
    const sim::ScratchRegistry scratch;
    const auto key = AsioRegistry("SOFTWARE").openSubKey("Key");
    uint32_t number = 0;
    ZkString text("untouched");
    EXPECT_FALSE(key->readDword("Number", number, 7));
    // A missing number yields the default along with false, whereas a string of the wrong type,
    // below, leaves the target as it was.
    EXPECT_EQ(number, 7U);

    ASSERT_TRUE(key->writeDword("Number", 42));
    ASSERT_TRUE(key->writeString("Text", ZkString("stored")));
    RegSetKeyValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Key", "Plain", REG_SZ, "plain", 6);
    // Strings are read from binary values, not from REG_SZ ones. The length 3 leaves out the
    // terminator, so the reader has to supply it.
    RegSetKeyValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Key", "Unterminated", REG_BINARY, "abc", 3);

    EXPECT_TRUE(key->readDword("Number", number, 7));
    EXPECT_EQ(number, 42U);
    EXPECT_FALSE(key->readString("Plain", text, ""));
    EXPECT_STREQ(text.cStr(), "untouched");
    EXPECT_TRUE(key->readString("Text", text, ""));
    EXPECT_STREQ(text.cStr(), "stored");
    EXPECT_TRUE(key->readString("Unterminated", text, ""));
    EXPECT_STREQ(text.cStr(), "abc");
}

}  // namespace
}  // namespace test
