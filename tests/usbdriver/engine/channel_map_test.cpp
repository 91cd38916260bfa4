#include "usbdriver/engine/channel_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

TEST(ChannelMap, RoutesAndSilencesEveryFrame) {
    const struct {
        const char* what;
        std::vector<int32_t> routes;
        std::vector<int32_t> silencedSources;
        std::vector<int32_t> expected;
    } cases[] = {
        {"identity", {0, 1, 2}, {}, {1, 2, 3, 4, 5, 6}},
        {"swap", {1, 0, 2}, {}, {2, 1, 3, 5, 4, 6}},
        {"copy", {0, 0, 1}, {}, {1, 1, 2, 4, 4, 5}},
        {"mask alone", {0, 1, 2}, {1}, {1, 0, 3, 4, 0, 6}},
        {"the mask follows the source", {2, 0, 2}, {2}, {0, 1, 0, 0, 4, 0}},
        {"sources outside the frame", {3, 1, -1}, {}, {0, 2, 0, 0, 5, 0}},
        {"the same beside a move", {1, 31, 1000000}, {}, {2, 0, 0, 5, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> block = {1, 2, 3, 4, 5, 6};
        ChannelMap map;
        std::ranges::copy(c.routes, map.route.begin());
        for (const int32_t source : c.silencedSources) {
            map.mask[source] = ChannelMap::kSilence;
        }
        map.channelCount = 3;
        map.frameCount = 2;
        map.block = block.data();

        map.apply();

        EXPECT_EQ(block, c.expected) << c.what;
    }
}

// A reorder copies each frame aside, and the copy holds only the frame's own channels. A route to the one just past
// them must not read what an earlier, wider block left there. The copy lies on the stack, which the sanitizers may move
// among thousands of places, so the wide block goes through them all first.
TEST(ChannelMap, ARouteJustPastTheLastChannelIsSilent) {
    const auto apply = [](std::vector<int32_t>& block, const std::vector<int32_t>& routes) {
        ChannelMap map;
        std::ranges::copy(routes, map.route.begin());
        map.channelCount = static_cast<uint32_t>(routes.size());
        map.frameCount = static_cast<uint32_t>(block.size() / routes.size());
        map.block = block.data();
        map.apply();
    };
    std::vector<int32_t> reversed(kMaxChannels);
    std::iota(reversed.rbegin(), reversed.rend(), 0);
    for (uint32_t channels = 1; channels <= 4; ++channels) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::vector<int32_t> routes(channels);
        std::iota(routes.begin(), routes.end(), 0);
        routes.front() = static_cast<int32_t>(channels);
        size_t wrong = 0;
        for (int round = 0; round < 5000; ++round) {
            std::vector<int32_t> wide(kMaxChannels, 0x55555555);
            apply(wide, reversed);
            std::vector<int32_t> block = {1, 2, 3, 4};
            block.resize(channels);
            apply(block, routes);
            wrong += block.front() != 0 ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0U);
    }
}

}  // namespace
