#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "storage/atomic_file.h"
#include "storage/windows_error.h"

namespace vandrel {
namespace {

constexpr std::size_t randomLength = 6;  // as the temporaries of the other systems
constexpr int nameAttempts = 16;
// The letters of a temporary's random part.
constexpr wchar_t nameAlphabet[] =
    L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

[[noreturn]] void cannotWrite(const std::string& displayName, DWORD error) {
    throw windowsFileFailure(error, displayName, FailureKind::CannotWrite);
}

// Prefix of the temporaries written beside `target`.
std::wstring temporaryPrefix(const FilePath& target) {
    return target.filename().wstring() + L".tmp.";
}

// The system's random number generator, loaded at the first save from the system folder: a start
// that saves nothing does not pay for loading bcrypt.dll.
decltype(&::BCryptGenRandom) systemRandom() {
    static const auto function = [] {
        const HMODULE module =
            ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // Through void (*)(), the one function type that converts to any other without warning.
        return reinterpret_cast<decltype(&::BCryptGenRandom)>(reinterpret_cast<void (*)()>(
            module != nullptr ? ::GetProcAddress(module, "BCryptGenRandom") : nullptr));
    }();
    return function;
}

// Letters and digits from the system's random number generator, so that no other program can
// guess the name in advance.
std::wstring randomName(const std::string& displayName) {
    std::array<unsigned char, randomLength> bytes{};
    const auto generate = systemRandom();
    if (generate == nullptr ||
        !BCRYPT_SUCCESS(generate(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        cannotWrite(displayName, ERROR_GEN_FAILURE);
    }
    std::wstring name;
    for (const unsigned char byte : bytes) {
        name.push_back(nameAlphabet[byte % (std::size(nameAlphabet) - 1)]);
    }
    return name;
}

DWORD attributesOf(const FilePath& path) {
    return ::GetFileAttributesW(path.c_str());
}

// A target that must not be replaced: a folder, or a file the user has marked read-only.
void refuseProtectedTarget(const FilePath& target, const std::string& displayName) {
    const DWORD attributes = attributesOf(target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw Failure(FailureKind::NotRegularFile,
                      {.file = displayName, .reason = "a folder", .cause = Cause::Folder});
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        throw Failure(FailureKind::AccessDenied, {.file = displayName,
                                                  .reason = "the file is marked read-only",
                                                  .cause = Cause::MarkedReadOnly});
    }
}

bool writeAll(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk =
            content.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!::WriteFile(file, content.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        content.remove_prefix(written);
    }
    return true;
}

// 100-nanosecond ticks since 1601, as file times count.
std::uint64_t ticksOf(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Removes the temporaries of saves that were killed or crashed: only those older than
// staleTemporaryAge, since a younger one may belong to a save under way in another process.
void removeStaleTemporaries(const FilePath& folder, const std::wstring& prefix) {
    constexpr std::uint64_t ticksPerSecond = 10'000'000;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t staleBefore =
        ticksOf(now) - std::chrono::seconds(staleTemporaryAge).count() * ticksPerSecond;
    WIN32_FIND_DATAW found{};
    const FilePath pattern = folder / (prefix + L"*");
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name.size() == prefix.size() + randomLength && name.starts_with(prefix) &&
            name.find_first_not_of(nameAlphabet, prefix.size()) == std::wstring::npos &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            ticksOf(found.ftLastWriteTime) < staleBefore) {
            ::DeleteFileW((folder / name).c_str());
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

}  // namespace

struct PreparedReplacement::State {
    FilePath target;
    FilePath folder;
    std::wstring prefix;
    std::string displayName;
    FilePath temporary;  // empty once it has been put in place
    // When the folder does not let a temporary be made: the old file, open for writing, and the
    // content to write into it at commit.
    HANDLE inPlace = INVALID_HANDLE_VALUE;
    std::string content;
    ~State() {
        if (!temporary.empty()) {
            ::DeleteFileW(temporary.c_str());
        }
        if (inPlace != INVALID_HANDLE_VALUE) {
            ::CloseHandle(inPlace);
        }
    }
};

PreparedReplacement::PreparedReplacement(const FilePath& target, std::string_view content,
                                         std::string displayName) {
    refuseProtectedTarget(target, displayName);
    const FilePath folder = target.has_parent_path() ? target.parent_path() : FilePath(".");
    const std::wstring prefix = temporaryPrefix(target);

    // Created only if no file of that name exists, so nothing else is ever overwritten or shared.
    HANDLE file = INVALID_HANDLE_VALUE;
    FilePath temporary;
    for (int attempt = 0; attempt < nameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder / (prefix + randomName(displayName));
        file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = ::GetLastError();
        if (file == INVALID_HANDLE_VALUE && error == ERROR_ACCESS_DENIED &&
            attributesOf(target) != INVALID_FILE_ATTRIBUTES) {
            // The file may be written but its folder may not (a game installed for all users
            // with a score file each may write): the old file is opened now, so that preparing
            // still fails when the write would, and rewritten in place at commit.
            const HANDLE old =
                ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (old == INVALID_HANDLE_VALUE) {
                cannotWrite(displayName, ::GetLastError());
            }
            // Made in place: a copy's destructor would close the handle.
            state_.reset(new State{.target = target,
                                   .folder = folder,
                                   .prefix = prefix,
                                   .displayName = std::move(displayName),
                                   .temporary = {},
                                   .inPlace = old,
                                   .content = std::string(content)});
            return;
        }
        if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS) {
            cannotWrite(displayName, error);
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        cannotWrite(displayName, ERROR_FILE_EXISTS);
    }
    state_.reset(new State{.target = target,
                           .folder = folder,
                           .prefix = prefix,
                           .displayName = std::move(displayName),
                           .temporary = std::move(temporary),
                           .inPlace = INVALID_HANDLE_VALUE,
                           .content = {}});

    const bool written = writeAll(file, content) && ::FlushFileBuffers(file);
    const DWORD error = ::GetLastError();
    const bool closed = ::CloseHandle(file);
    if (!written || !closed) {
        cannotWrite(state_->displayName, written ? ::GetLastError() : error);
    }
}

PreparedReplacement::PreparedReplacement(PreparedReplacement&&) noexcept = default;
PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&&) noexcept = default;
PreparedReplacement::~PreparedReplacement() = default;

void PreparedReplacement::commit() {
    State& s = *state_;
    refuseProtectedTarget(s.target, s.displayName);
    if (s.inPlace != INVALID_HANDLE_VALUE) {
        // Written, cut to its new length, flushed: not atomic, but the one way left.
        const bool written = writeAll(s.inPlace, s.content) && ::SetEndOfFile(s.inPlace) &&
                             ::FlushFileBuffers(s.inPlace);
        const DWORD error = ::GetLastError();
        const bool closed = ::CloseHandle(s.inPlace);
        s.inPlace = INVALID_HANDLE_VALUE;
        if (!written || !closed) {
            cannotWrite(s.displayName, written ? ::GetLastError() : error);
        }
        return;
    }
    // ReplaceFileW keeps the replaced file's attributes, security descriptor and creation time;
    // a new file is moved into place with the rename written through to the disk.
    const DWORD kept = attributesOf(s.target);
    const bool exists = kept != INVALID_FILE_ATTRIBUTES;
    const bool done =
        exists ? ::ReplaceFileW(s.target.c_str(), s.temporary.c_str(), nullptr, 0, nullptr, nullptr)
               : ::MoveFileExW(s.temporary.c_str(), s.target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!done) {
        cannotWrite(s.displayName, ::GetLastError());
    }
    s.temporary.clear();
    // Not every implementation of ReplaceFileW carries the attributes over (Wine's does not):
    // the user's marks (hidden, system, archive) are put back where they went missing.
    constexpr DWORD marks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (exists && (attributesOf(s.target) & marks) != (kept & marks)) {
        ::SetFileAttributesW(s.target.c_str(),
                             (kept & marks) != 0 ? kept & marks : FILE_ATTRIBUTE_NORMAL);
    }
    removeStaleTemporaries(s.folder, s.prefix);
}

}  // namespace vandrel
