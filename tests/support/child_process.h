// Runs one file operation in a child process of its own, for what must not happen in the test
// program itself: a read that might hang (an alarm ends it, so a regression fails instead of
// blocking the run), a peak memory to measure, or a user without root's rights.
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "core/failure.h"

namespace vandrel {

// Lets a failed expectation name the kind ("access denied") instead of showing its bytes.
inline void PrintTo(FailureKind kind, std::ostream* out) {
    *out << Failure(kind, {}).what();
}

}  // namespace vandrel

namespace vandrel::test {

// Whom the operation runs as: the test's own user, or a user without root's rights. When the test
// runs as root that is "nobody" (65534), so that permission checks apply as they do to a player.
enum class RunAs { Self, Unprivileged };

inline constexpr uid_t nobodyId = 65534;

inline uid_t unprivilegedUser() {
    return ::geteuid() == 0 ? nobodyId : ::geteuid();
}
inline gid_t unprivilegedGroup() {
    return ::geteuid() == 0 ? nobodyId : ::getegid();
}

// Gives `path` to the user of an unprivileged run, when the test runs as root; otherwise it is
// the test's own already.
inline void giveToUnprivileged(const std::filesystem::path& path) {
    if (::geteuid() == 0 && ::lchown(path.c_str(), nobodyId, nobodyId) != 0) {
        throw std::runtime_error("cannot chown " + path.string() + ": " + std::strerror(errno));
    }
}

struct ChildOutcome {
    bool done = false;                // the operation returned
    std::optional<FailureKind> kind;  // it threw this Failure...
    std::string file;                 // ...naming this file
    std::string message;              // what it threw, or how the child ended otherwise
    long memoryGrowthKiB = 0;         // peak resident memory beyond that at the operation's start
};

inline std::ostream& operator<<(std::ostream& out, const ChildOutcome& outcome) {
    return out << (outcome.done ? "done" : "not done") << ": " << outcome.message;
}

// Runs `operation` in a forked child as `as` and reports how it ended. The child is killed by
// SIGALRM after `seconds`.
inline ChildOutcome runInChild(const std::function<void()>& operation, RunAs as = RunAs::Self,
                               unsigned seconds = 10) {
    int channel[2];
    if (::pipe(channel) != 0) {
        throw std::runtime_error("no pipe");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("no fork");
    }
    if (child == 0) {
        ::close(channel[0]);
        std::ostringstream report;
        const auto send = [&] {
            const std::string bytes = report.str();
            (void)!::write(channel[1], bytes.data(), bytes.size());
            ::_exit(0);  // no destructor of the test program's objects runs in the child
        };
        ::alarm(seconds);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        report << usage.ru_maxrss << '\n';
        if (as == RunAs::Unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobodyId) != 0 || ::setuid(nobodyId) != 0)) {
            report << "other\ncannot become nobody: " << std::strerror(errno);
            send();
        }
        try {
            operation();
            report << "done\n";
        } catch (const Failure& failure) {
            report << "failure\n"
                   << static_cast<int>(failure.kind()) << '\n'
                   << failure.details().file << '\n'
                   << failure.what();
        } catch (const std::exception& other) {
            report << "other\n" << other.what();
        }
        send();
    }
    ::close(channel[1]);
    std::string bytes;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(channel[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);

    ChildOutcome outcome;
    std::istringstream in(bytes);
    long startKiB = 0;
    std::string end;
    in >> startKiB >> end;
    in.ignore(1);
    outcome.memoryGrowthKiB = usage.ru_maxrss - startKiB;
    if (WIFSIGNALED(status)) {
        outcome.message = "killed by signal " + std::to_string(WTERMSIG(status)) +
                          (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    } else if (end == "done") {
        outcome.done = true;
    } else if (end == "failure") {
        int kind = 0;
        in >> kind;
        in.ignore(1);
        outcome.kind = static_cast<FailureKind>(kind);
        std::getline(in, outcome.file);
        std::getline(in, outcome.message, '\0');
    } else {
        std::getline(in, outcome.message, '\0');
        outcome.message = end + " " + outcome.message;
    }
    return outcome;
}

}  // namespace vandrel::test
