#include "storage/line_file.h"

#include <array>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "storage/atomic_file.h"
#include "storage/input_file.h"

namespace vandrel {

std::string displayName(const FilePath& folder, std::string_view fileName) {
    // UTF-8 on every system: Windows keeps paths in UTF-16, and a failure names its file in UTF-8.
    const std::u8string name = (folder / fileName).lexically_normal().u8string();
    return {name.begin(), name.end()};
}

namespace {

// Hands each of the first `count` lines to `take` as soon as it is complete, so that a line is
// dealt with before the next one is read. No line of these files can hold more characters than
// the key has letters, so reading stops at the first character past that: a huge or endless file
// costs no more memory than a good one.
template <typename Take>
void forEachLine(const FilePath& folder, std::string_view fileName, std::size_t count, Take take) {
    InputFile file(folder / fileName, displayName(folder, fileName));
    std::array<char, 4096> buffer{};
    std::size_t filled = 0;
    std::size_t next = 0;
    const auto nextByte = [&]() -> int {
        if (next == filled) {
            filled = file.read(buffer.data(), buffer.size());
            next = 0;
            if (filled == 0) {
                return -1;
            }
        }
        return static_cast<unsigned char>(buffer[next++]);
    };

    std::size_t taken = 0;
    std::string line;
    bool atLineStart = true;  // nothing of the current line has been seen yet
    bool afterCr = false;     // an LF right after a CR ends no further line
    int c = 0;
    while (taken < count && (c = nextByte()) >= 0) {
        if (c == '\n' && afterCr) {
            afterCr = false;
            continue;
        }
        afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            take(++taken, std::move(line));
            line.clear();
            atLineStart = true;
        } else if (line.size() == cipherKeyLength) {
            throw Failure(FailureKind::InvalidArgument,
                          {.file = file.displayName(),
                           .line = taken + 1,
                           .position = cipherKeyLength + 1,
                           .reason = "longer than the key's 84 characters"});
        } else {
            line.push_back(static_cast<char>(c));
            atLineStart = false;
        }
    }
    if (taken < count && !atLineStart) {
        take(++taken, std::move(line));  // the last line may lack its end
    }
    if (taken < count) {
        throw Failure(
            FailureKind::PastEndOfFile,
            {.file = file.displayName(), .line = taken + 1, .reason = "the line is missing"});
    }
}

}  // namespace

std::vector<std::string> readLines(const FilePath& folder, std::string_view fileName,
                                   std::size_t count) {
    std::vector<std::string> lines;
    forEachLine(folder, fileName, count,
                [&](std::size_t, std::string line) { lines.push_back(std::move(line)); });
    return lines;
}

std::vector<std::string> readDecipheredLines(const FilePath& folder, std::string_view fileName,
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

PreparedReplacement prepareEncipheredLines(const FilePath& folder, std::string_view fileName,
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
    return PreparedReplacement(folder / fileName, content, name);
}

void writeEncipheredLines(const FilePath& folder, std::string_view fileName,
                          const std::vector<std::string>& texts) {
    prepareEncipheredLines(folder, fileName, texts).commit();
}

}  // namespace vandrel
