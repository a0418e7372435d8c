// vandrel-files: makes, inspects and changes the enciphered files of the settings tool, decodes
// what the window sends to the highscore list, and runs that list in memory for trying it out.

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "storage/highscore_files.h"
#include "storage/line_file.h"
#include "storage/settings_file.h"
#include "submission/submission.h"
#include "submission/web_address.h"
#include "tools/commands.h"
#include "tools/text_output.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

// Exit statuses the help text promises: 1 for a failed command, 2 for a wrong command line, 0 for
// success.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

std::string shown(std::string_view text) {
    return quotedText(text);
}

// Converts a UTF-8 argument to Windows-1252 or throws a DataError whose message starts with
// `what`, so the command exits 1.
std::string windowsText(const std::string& utf8, const char* what) {
    std::optional<std::string> text = argumentText(utf8);
    if (!text) {
        throw DataError{std::string(what) + " " + utf8 +
                        " holds a character that the files cannot store (Windows-1252 only)"};
    }
    return *text;
}

// A folder argument must name an existing folder, so that a typo is not taken for one.
fs::path folderArgument(const std::vector<std::string>& rest, std::size_t index) {
    // With no argument at this position the current folder is used, and a second argument after it
    // is a usage error. Example: for "set a=1 b=2 DIR" index is 2 and rest[2] names the folder.
    if (rest.size() <= index) {
        return ".";
    }
    if (rest.size() > index + 1) {
        throw UsageError{"too many arguments"};
    }
    // A path given in UTF-8, whatever the system's own encoding of paths.
    const fs::path folder(std::u8string(rest[index].begin(), rest[index].end()));
    // A missing path or a plain file exits 1 instead of anything being created.
    if (!fs::is_directory(folder)) {
        throw DataError{rest[index] + " is not a folder"};
    }
    return folder;
}

std::string scoreVerdict(const HighscoreState& state, const fs::path& folder) {
    const std::optional<float> value = savedScoreValue(state, folder);
    // Three verdicts on the saved score: not a number, above zero, or zero or below.
    std::string verdict = !value          ? "not a number"
                          : *value > 0.0f ? "a number above zero"
                                          : "a number, not above zero";
    // Without a list the button is hidden whatever the score; with one, only a score above zero
    // enables it, e.g. 12.5 gives "a number above zero; the window offers the submission".
    if (!state.hasHighscoreList()) {
        return verdict + "; no highscore list, the window hides its highscore button";
    }
    return verdict + (value && *value > 0.0f ? "; the window offers the submission"
                                             : "; the window's highscore button stays disabled");
}

// Prints each file's name and then its deciphered fields through quotedText, so control characters
// show as escapes.
int show(const std::vector<std::string>& args) {
    const fs::path folder = folderArgument(args, 0);
    const SettingsSet settings = readSettings(folder);
    std::cout << displayName(folder, settingsFileName) << '\n';
    // Settings are printed in settingInfos order, names padded to 18 columns.
    for (std::size_t i = 0; i < settingsCount; ++i) {
        std::printf("  %-18s %s\n", std::string(settingInfos()[i].name).c_str(),
                    shown(settings[i]).c_str());
    }
    const HighscoreState state = readHighscoreState(folder);
    std::cout << displayName(folder, highscoreListFileName) << '\n';
    std::printf("  %-18s %s%s\n", "highscoreBaseUrl", shown(state.highscoreBaseUrl).c_str(),
                state.hasHighscoreList() ? "" : " (no highscore list)");
    std::cout << displayName(folder, savedResultFileName) << '\n';
    const std::string verdict = scoreVerdict(state, folder);
    std::printf("  %-18s %s (%s)\n", "savedScore", shown(state.savedScore).c_str(),
                verdict.c_str());
    std::printf("  %-18s %s\n", "savedExtra", shown(state.savedExtra).c_str());
    return 0;
}

// Works on a copy, so --force can be taken out wherever it stands before the folder argument is
// looked for.
int init(const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    const auto force = std::find(args.begin(), args.end(), "--force");
    const bool overwrite = force != args.end();
    if (overwrite) {
        args.erase(force);
    }
    const fs::path folder = folderArgument(args, 0);
    struct File {
        std::string_view name;
        void (*write)(const fs::path&);
    };
    // Each file has its own writer, so an existing file can be skipped without affecting the
    // others.
    const File files[] = {
        {settingsFileName, [](const fs::path& f) { writeSettings(initialSettings(), f); }},
        {highscoreListFileName, [](const fs::path& f) { writeHighscoreList(emptyMarker, f); }},
        {savedResultFileName, [](const fs::path& f) { blankSavedResult(f); }},
    };
    int status = 0;
    for (const File& file : files) {
        const std::string name = displayName(folder, file.name);
        if (!overwrite && fs::exists(folder / file.name)) {
            std::cerr << "vandrel-files: kept the existing " << name
                      << " (--force overwrites it)\n";
            // A kept file makes the run exit 1 while the remaining files are still written.
            status = exitFailure;
            continue;
        }
        file.write(folder);
        std::cout << "wrote " << name << '\n';
    }
    return status;
}

// All NAME=VALUE pairs are checked and converted before the settings file is read or written, so
// an unknown name or an unconvertible value leaves the file unchanged.
int set(const std::vector<std::string>& args) {
    std::vector<std::pair<std::size_t, std::string>> changes;
    std::size_t index = 0;
    for (; index < args.size(); ++index) {
        const std::size_t equals = args[index].find('=');
        // The first argument without '=' ends the pairs and is taken as the folder; a folder name
        // holding '=' would be parsed as a pair.
        if (equals == std::string::npos) {
            break;
        }
        const std::string name = args[index].substr(0, equals);
        const std::optional<std::size_t> setting = settingIndex(name);
        if (!setting) {
            throw UsageError{"unknown setting " + name +
                             " (resolution, acceleration, waterDetails, fpsCompensation, "
                             "soundEffects, musicVolume, renderMode)"};
        }
        changes.emplace_back(*setting, windowsText(args[index].substr(equals + 1), name.c_str()));
    }
    // A command line with only a folder, or nothing at all, has no pairs and is a usage error.
    if (changes.empty()) {
        throw UsageError{"no NAME=VALUE given"};
    }
    const fs::path folder = folderArgument(args, index);
    SettingsSet settings = readSettings(folder);
    // Changes are applied in order, so a later pair for the same setting wins.
    for (auto& [setting, text] : changes) {
        settings[setting] = std::move(text);
    }
    writeSettings(settings, folder);
    std::cout << "wrote " << displayName(folder, settingsFileName) << '\n';
    return 0;
}

int setList(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw UsageError{"URL or leer missing"};
    }
    const std::string address = windowsText(args[0], "address");
    const fs::path folder = folderArgument(args, 1);
    // Measured after conversion, so the count is of Windows-1252 characters, not UTF-8 bytes.
    if (address.size() > cipherKeyLength) {
        throw DataError{"the address has " + std::to_string(address.size()) +
                        " characters; a line holds at most 84"};
    }
    // The empty marker is written as given; any other address that webAddressProblem objects to is
    // only warned about and still written.
    if (address != emptyMarker) {
        if (const std::optional<std::string> problem = webAddressProblem(address)) {
            std::cerr << "vandrel-files: warning: the window will refuse to send to " << args[0]
                      << ": " << *problem << '\n';
        }
    }
    writeHighscoreList(address, folder);
    std::cout << "wrote " << displayName(folder, highscoreListFileName) << '\n';
    return 0;
}

int setResult(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        throw UsageError{"SCORE and EXTRA are needed"};
    }
    const std::string score = windowsText(args[0], "score");
    const std::string extra = windowsText(args[1], "extra");
    const fs::path folder = folderArgument(args, 2);
    // The window refuses to start on a score beyond the single-precision range, and offers the
    // submission only for a number above zero.
    std::optional<float> value;
    // scoreValue gives no value for text that is not a number and throws Failure for a number
    // outside single precision; only the throw stops the write.
    try {
        value = scoreValue(score);
    } catch (const Failure&) {
        throw DataError{"the score " + args[0] +
                        " is beyond the single-precision range; the window would refuse to start"};
    }
    if (!value) {
        std::cerr << "vandrel-files: warning: the score " << args[0]
                  << " is not a number; the window's highscore button stays disabled\n";
    } else if (*value <= 0.0f) {
        // Zero and negative scores get their own warning, since the check is for a value above
        // zero.
        std::cerr << "vandrel-files: warning: the score " << args[0]
                  << " is not above zero; the window's highscore button stays disabled\n";
    }
    // A non-number or a score not above zero is still written after its warning.
    writeSavedResult(score, extra, folder);
    std::cout << "wrote " << displayName(folder, savedResultFileName) << '\n';
    return 0;
}

int decode(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        throw UsageError{"one TEXT is needed"};
    }
    // A Failure from decoding reaches runTool, which prints it and exits 1.
    const Submission submission = decodeSubmission(submissionNumbers(args[0]));
    std::cout << "name:  " << shown(submission.name) << '\n'
              << "score: " << shown(submission.score) << '\n'
              << "extra: " << shown(submission.extra) << '\n';
    return 0;
}

// Every command: its help text and what runs it.
struct Command {
    // purpose feeds the tool-wide command list; help is printed for "COMMAND --help" and after a
    // usage error.
    std::string_view purpose;  // one line for the tool's own help
    std::string_view help;
    int (*run)(const std::vector<std::string>& args);
};

// Keyed with std::less<> so find takes the name directly; the map's order lists the commands
// alphabetically in the tool's help. The receive entry exists only when built with
// VANDREL_WITH_RECEIVER.
const std::map<std::string, Command, std::less<>> commands{
    {"show",
     {"print the settings and the highscore state, deciphered",
      "usage: vandrel-files show [DIR]\n"
      "Deciphers and prints the seven settings and the highscore state of DIR (default: the\n"
      "current folder) as the settings window reads them, with the score test's verdict.\n",
      show}},
    {"init",
     {"write the initial files of a game folder",
      "usage: vandrel-files init [--force] [DIR]\n"
      "Writes the initial settings, a \"high.hsl\" without a list (\"leer\") and a blank\n"
      "\"hsave.hsl\". An existing file is kept unless --force is given.\n",
      init}},
    {"set",
     {"change settings by name",
      "usage: vandrel-files set NAME=VALUE... [DIR]\n"
      "Changes settings by name: resolution, acceleration, waterDetails, fpsCompensation,\n"
      "soundEffects, musicVolume, renderMode. All or nothing: an unknown name or a text\n"
      "that cannot be enciphered changes nothing.\n",
      set}},
    {"set-list",
     {"write the highscore list's address, or leer for none",
      "usage: vandrel-files set-list URL|leer [DIR]\n"
      "Writes the highscore list's base address (or \"leer\" for none) to \"high.hsl\".\n",
      setList}},
    {"set-result",
     {"write a waiting result, as the game does",
      "usage: vandrel-files set-result SCORE EXTRA [DIR]\n"
      "Writes a waiting result to \"hsave.hsl\", as the game does.\n",
      setResult}},
    {"decode-submission",
     {"read back what the window sent to the highscore list",
      "usage: vandrel-files decode-submission TEXT\n"
      "Decodes a submission: its numbers and commas, or an address or request path ending in\n"
      "them. Prints name, score and extra without their \";\" padding.\n",
      decode}},
#ifdef VANDREL_WITH_RECEIVER
    {"receive",
     {"receive submissions on this machine and print them",
      "usage: vandrel-files receive [HOST:PORT]\n"
      "Runs the highscore list service with an in-memory store on HOST:PORT (default\n"
      "127.0.0.1:8642; port 0 picks a free one) and prints one line per entry it stores;\n"
      "a malformed submission is answered 400 with its reason. Requests are logged on\n"
      "standard error. Ctrl-C stops it. It is the highscore list service, which the\n"
      "package vandrel-highscores installs.\n",
      receive}},
#endif
};

void printToolHelp(std::ostream& out) {
    out << "usage: vandrel-files COMMAND [ARGS]\n"
           "Makes and inspects the enciphered files of Vandrel (\"options.cfg\", \"high.hsl\",\n"
           "\"hsave.hsl\") and decodes highscore submissions.\n\ncommands:\n";
    for (const auto& [name, command] : commands) {
        // Every help text starts with "usage: vandrel-files ", 21 characters, so this keeps the
        // rest of its first line, e.g. "show [DIR]".
        const std::string_view usage = command.help.substr(21, command.help.find('\n') - 21);
        out << "  " << usage << '\n' << "      " << command.purpose << '\n';
    }
    out << "\n'vandrel-files COMMAND --help' tells more. Exit status: 0 done, 1 failed, 2 usage.\n";
}

int run(const std::vector<std::string>& args) {
    // No arguments prints the help to standard error with status 2; an explicit --help or -h
    // prints it to standard output with status 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        printToolHelp(args.empty() ? std::cerr : std::cout);
        return args.empty() ? exitUsage : 0;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const auto found = commands.find(command);
    if (found == commands.end()) {
        // Thrown outside the try below, so runTool prints its generic usage line instead of a
        // command's help.
        throw UsageError{"unknown command " + command};
    }
    // --help anywhere after the command shows that command's help and runs nothing, so it can
    // never be passed as a value.
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
        std::cout << found->second.help;
        return 0;
    }
    try {
        return found->second.run(rest);
    } catch (const UsageError& error) {
        std::cerr << "vandrel-files " << command << ": " << error.message << '\n'
                  << found->second.help;
        return exitUsage;
    }
}

}  // namespace
}  // namespace vandrel

namespace {

// Runs the tool on its arguments, each UTF-8.
int runTool(const std::vector<std::string>& args) {
    // Maps each error type to an exit status: UsageError to 2, every other error caught below to
    // 1.
    try {
        return vandrel::run(args);
    } catch (const vandrel::UsageError& error) {
        std::cerr << "vandrel-files: " << error.message
                  << "\nusage: vandrel-files COMMAND [ARGS] ('vandrel-files --help' lists them)\n";
        return vandrel::exitUsage;
    } catch (const vandrel::DataError& error) {
        std::cerr << "vandrel-files: " << error.message << '\n';
    } catch (const vandrel::Failure& failure) {
        std::cerr << "vandrel-files: " << failure.what() << '\n';
    } catch (const std::exception& error) {
        std::cerr << "vandrel-files: " << error.what() << '\n';
    }
    // Reached by every caught error except UsageError.
    return vandrel::exitFailure;
}

}  // namespace

#ifdef _WIN32
// Windows hands a console program its arguments in UTF-16; the tool takes them, and writes its
// output, in UTF-8 as on Linux.
int wmain(int argc, wchar_t* argv[]) {
    ::SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // With -1 the size counts the terminating null; a failed conversion returns 0 and leaves a
        // one-byte buffer.
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), size, nullptr, nullptr);
        // Cuts the string at its first null, dropping the terminator the conversion wrote.
        utf8.resize(std::strlen(utf8.c_str()));
        args.push_back(std::move(utf8));
    }
    return runTool(args);
}
#else
int main(int argc, char* argv[]) {
    // Here the arguments are passed on as the system gives them, without the program name.
    return runTool(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
