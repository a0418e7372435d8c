// What the commands of vandrel-files share.
#pragma once

#include <string>
#include <vector>

namespace vandrel {

// A command line that does not say what to do: the command's usage follows, exit status 2.
struct UsageError {
    std::string message;
};

// A command that cannot do what it was asked: exit status 1.
struct DataError {
    std::string message;
};

// vandrel-files receive [HOST:PORT]
int receive(const std::vector<std::string>& args);

}  // namespace vandrel
