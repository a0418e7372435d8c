// vandrel-receiver: the highscore list service with a memory store, printing each entry it
// stores; for trying the whole chain on one machine. `vandrel-files receive` runs it, so that the
// player's package needs none of the service's libraries; it ships with the highscore list.

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/failure.h"
#include "server/http/service.h"
#include "server/http/stop_signals.h"
#include "server/store/memory_store.h"
#include "tools/text_output.h"

namespace vandrel {
namespace {

constexpr int exitUsage = 2;

struct UsageError {
    std::string message;
};

int receive(const std::vector<std::string>& args) {
    if (args.size() > 1) {
        throw UsageError{"too many arguments"};
    }
    ServiceSettings settings;
    if (!args.empty()) {
        settings.listen = args[0];
        try {
            parseListenAddress(settings.listen);
        } catch (const Failure&) {
            throw UsageError{"HOST:PORT expected, e.g. 127.0.0.1:8642"};
        }
    }
    // Every submission is an entry here, so that each one shows up.
    const auto store = makeMemoryStore({.keep = KeepRule::Every});
    settings.stored = [](const Entry& entry, const std::string& sender, StoreOutcome outcome) {
        if (outcome != StoreOutcome::Stored) {
            return;
        }
        std::cout << "submission from " << sender << ": name " << quotedText(entry.name)
                  << ", score " << quotedText(entry.scoreText) << ", extra "
                  << quotedText(entry.extra) << std::endl;
    };
    const StopSignals signals;  // before the service starts its threads
    HighscoreService service(store.get(), settings);
    std::cout << "listening on " << service.address() << std::endl;
    signals.wait();
    service.stop();
    std::cout << "receiver stopped" << std::endl;
    return 0;
}

}  // namespace
}  // namespace vandrel

int main(int argc, char* argv[]) {
    try {
        return vandrel::receive(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const vandrel::UsageError& error) {
        std::cerr << "vandrel-files receive: " << error.message
                  << "\nusage: vandrel-files receive [HOST:PORT]\n";
        return vandrel::exitUsage;
    } catch (const std::exception& error) {
        std::cerr << "vandrel-files receive: " << error.what() << '\n';
    }
    return 1;
}
