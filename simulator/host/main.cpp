// The program behind ./run.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "simulator/host/failure.h"
#include "simulator/host/options.h"
#include "simulator/host/panel_run.h"
#include "simulator/host/product_list.h"
#include "simulator/host/stream_run.h"

namespace {

// As for any program that is called wrongly; a run that fails, or cannot be made, ends with EXIT_FAILURE.
constexpr int kUsageStatus = 2;

bool perform(const sim::Options& options) {
    switch (options.action) {
    case sim::Options::Action::Stream:
        return sim::runStream(options);
    case sim::Options::Action::Panel:
        sim::runPanel(options);
        return true;
    case sim::Options::Action::List:
        return std::fputs(sim::listProducts().c_str(), stdout) >= 0;
    case sim::Options::Action::Help:
        return std::fputs(sim::kUsage, stdout) >= 0;
    }
    return false;
}

}  // namespace

int wmain(int count, wchar_t** wideArguments) {
    // The output goes to a Unix terminal, which wants no carriage returns.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    try {
        std::vector<std::string> arguments;
        for (const wchar_t* argument : std::span(wideArguments, count).subspan(1)) {
            arguments.push_back(std::filesystem::path(argument).string());
        }
        return perform(sim::parseOptions(arguments)) ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const sim::UsageError& mistake) {
        std::fprintf(stderr, "run: %s\n", mistake.what());
        return kUsageStatus;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "run: %s\n", failure.what());
        return EXIT_FAILURE;
    }
}
