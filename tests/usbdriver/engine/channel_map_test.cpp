#include "usbdriver/engine/channel_map.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
