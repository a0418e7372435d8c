// vandrel-files receive: runs vandrel-receiver, the highscore list service with a memory store,
// which the highscore list's package installs beside the private modules. The player's program
// stays free of the service's libraries (libmicrohttpd, SQLite, libpq).

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/commands.h"

namespace vandrel {

int receive(const std::vector<std::string>& args) {
    if (args.size() > 1) {
        throw UsageError{"too many arguments"};
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw DataError{"cannot find this program's folder: " + error.message()};
    }
    const std::filesystem::path receiver =
        (self.parent_path() / VANDREL_MODULE_FROM_PROGRAM / "vandrel-receiver").lexically_normal();
    std::vector<std::string> words{receiver.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    if (errno == ENOENT) {
        throw DataError{"receive runs the highscore list service, which the package "
                        "vandrel-highscores installs (" + receiver.string() + " is missing)"};
    }
    throw DataError{"cannot run " + receiver.string() + ": " + std::strerror(errno)};
}

}  // namespace vandrel
