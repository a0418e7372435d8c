#include "storage/line_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cipher/cipher.h"
#include "cipher/failure.h"
#include "storage/atomic_file.h"

namespace vandrel {
namespace fs = std::filesystem;
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void cannotRead(const std::string& name, int error) {
    throw Failure(FailureKind::FileNotFound, {.file = name, .reason = std::strerror(error)});
}

}  // namespace

std::string displayName(const fs::path& folder, std::string_view fileName) {
    return (folder / fileName).lexically_normal().string();
}

namespace {

// Hands each of the first `count` lines to `take` as soon as it is complete, so that a line is
// dealt with before the next one is read.
template <typename Take>
void forEachLine(const fs::path& folder, std::string_view fileName, std::size_t count, Take take) {
    const std::string name = displayName(folder, fileName);
    File file(std::fopen((folder / fileName).c_str(), "rb"));
    if (!file) {
        cannotRead(name, errno);
    }
    std::size_t taken = 0;
    std::string line;
    bool atLineStart = true;  // nothing of the current line has been seen yet
    int c = 0;
    while (taken < count && (c = std::getc(file.get())) != EOF) {
        if (c == '\r' || c == '\n') {
            if (c == '\r') {
                const int next = std::getc(file.get());
                if (next != '\n' && next != EOF) {
                    std::ungetc(next, file.get());
                }
            }
            take(++taken, std::move(line));
            line.clear();
            atLineStart = true;
        } else {
            line.push_back(static_cast<char>(c));
            atLineStart = false;
        }
    }
    if (std::ferror(file.get())) {
        cannotRead(name, errno);
    }
    if (taken < count && !atLineStart) {
        take(++taken, std::move(line));  // the last line may lack its end
    }
    if (taken < count) {
        throw Failure(FailureKind::PastEndOfFile,
                      {.file = name, .line = taken + 1, .reason = "the line is missing"});
    }
}

}  // namespace

std::vector<std::string> readLines(const fs::path& folder, std::string_view fileName,
                                   std::size_t count) {
    std::vector<std::string> lines;
    forEachLine(folder, fileName, count,
                [&](std::size_t, std::string line) { lines.push_back(std::move(line)); });
    return lines;
}

std::vector<std::string> readDecipheredLines(const fs::path& folder, std::string_view fileName,
                                             std::size_t count) {
    std::vector<std::string> lines;
    forEachLine(folder, fileName, count, [&](std::size_t number, const std::string& line) {
        try {
            lines.push_back(Encrypt(line));
        } catch (const Failure& failure) {
            // The enciphered line itself means nothing to a reader; file, line and position do.
            Failure::Details details = failure.details();
            details.file = displayName(folder, fileName);
            details.line = number;
            details.text.clear();
            throw Failure(failure.kind(), std::move(details));
        }
    });
    return lines;
}

void writeEncipheredLines(const fs::path& folder, std::string_view fileName,
                          const std::vector<std::string>& texts) {
    const std::string name = displayName(folder, fileName);
    std::string content;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        try {
            content += Crypt(texts[i]);
        } catch (const Failure& failure) {
            throw failure.inFile(name, i + 1);
        }
        content += "\r\n";
    }
    replaceFile(folder / fileName, content, name);
}

}  // namespace vandrel
