// What the fuzzers share. Each input is a whole life of a machine, so they run dozens of inputs in a second and not
// thousands: an input is a list of choices, of which every one makes sense, and any bytes are a long scenario.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/support/bench.h"

namespace test {

template <typename List>
auto& pick(FuzzedDataProvider& input, List&& list) {
    return list[input.ConsumeIntegralInRange<size_t>(0, std::size(list) - 1)];
}

// A schedule, with or without late threads.
sim::MachineOptions anyMachine(FuzzedDataProvider& input);

// Every family is as likely as another, however few products it has.
const sim::Product& anyProductOfAnyFamily(FuzzedDataProvider& input);

// Picks a speed, and stores a performance mode and one of the product's formats. The device is still unplugged.
BenchDevice& addInAnyFormat(Bench& bench, const sim::Product& product, FuzzedDataProvider& input);

}  // namespace test
