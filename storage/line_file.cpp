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

std::vector<std::string> readLines(const fs::path& folder, std::string_view fileName,
                                   std::size_t count) {
    const std::string name = displayName(folder, fileName);
    File file(std::fopen((folder / fileName).c_str(), "rb"));
    if (!file) {
        cannotRead(name, errno);
    }
    std::vector<std::string> lines;
    std::string line;
    bool atLineStart = true;  // nothing of the current line has been seen yet
    int c = 0;
    while (lines.size() < count && (c = std::getc(file.get())) != EOF) {
        if (c == '\r' || c == '\n') {
            if (c == '\r') {
                const int next = std::getc(file.get());
                if (next != '\n' && next != EOF) {
                    std::ungetc(next, file.get());
                }
            }
            lines.push_back(std::move(line));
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
    if (lines.size() < count && !atLineStart) {
        lines.push_back(std::move(line));  // the last line may lack its end
    }
    if (lines.size() < count) {
        throw Failure(FailureKind::PastEndOfFile,
                      {.file = name, .line = lines.size() + 1, .reason = "the line is missing"});
    }
    return lines;
}

std::vector<std::string> readDecipheredLines(const fs::path& folder, std::string_view fileName,
                                             std::size_t count) {
    std::vector<std::string> lines = readLines(folder, fileName, count);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        try {
            lines[i] = Encrypt(lines[i]);
        } catch (const Failure& failure) {
            // The enciphered line itself means nothing to a reader; file, line and position do.
            Failure::Details details = failure.details();
            details.file = displayName(folder, fileName);
            details.line = i + 1;
            details.text.clear();
            throw Failure(failure.kind(), std::move(details));
        }
    }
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
