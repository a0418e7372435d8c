// The highscore reader and the score test on any content of the two files. The first byte says
// where the input is split between "high.hsl" and "hsave.hsl".
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/failure.h"
#include "fuzz/fuzz_folder.h"
#include "storage/highscore_files.h"
#include "submission/web_address.h"

namespace {

void scoreTest(std::string_view text) {
    try {
        if (const auto value = vandrel::scoreValue(text); value && !std::isfinite(*value)) {
            std::abort();
        }
    } catch (const vandrel::Failure& failure) {
        if (failure.kind() != vandrel::FailureKind::Overflow) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vandrel;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    scoreTest(input);
    if (input.empty()) {
        return 0;
    }
    const std::size_t split = std::min<std::size_t>(static_cast<unsigned char>(input[0]), size - 1);
    fuzz::writeFile(highscoreListFileName, input.substr(1, split));
    fuzz::writeFile(savedResultFileName, input.substr(1 + split));
    try {
        const HighscoreState state = readHighscoreState(fuzz::scratchFolder());
        scoreTest(state.savedScore);
        webAddressProblem(state.highscoreBaseUrl);
    } catch (const Failure&) {
    }
    return 0;
}
