#include <windows.h>

#include <algorithm>
#include <vector>

#include "storage/file_path.h"

namespace vandrel {
namespace {

bool isSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// A path taken apart as the C++ library of this compiler takes it on Windows: a root name (a
// drive, "C:"; a network share's "\\server" is not one), a root directory (the separators after
// it), the names between runs of separators, and whether a separator ends it.
struct Parts {
    std::size_t rootNameLength = 0;
    bool rootDirectory = false;
    std::vector<std::wstring_view> names;  // each within the path taken apart
    bool trailingSeparator = false;
};

Parts partsOf(std::wstring_view path) {
    Parts parts;
    if (path.size() >= 2 && path[1] == L':') {
        parts.rootNameLength = 2;
    }
    std::size_t at = parts.rootNameLength;
    parts.rootDirectory = at < path.size() && isSeparator(path[at]);
    while (at < path.size()) {
        while (at < path.size() && isSeparator(path[at])) {
            ++at;
        }
        if (at == path.size()) {
            parts.trailingSeparator = !parts.names.empty();
            break;
        }
        std::size_t end = at;
        while (end < path.size() && !isSeparator(path[end])) {
            ++end;
        }
        parts.names.push_back(path.substr(at, end - at));
        at = end;
    }
    return parts;
}

// Where `name`, a view into `path`, ends in it.
std::size_t endOf(const std::wstring& path, std::wstring_view name) {
    return static_cast<std::size_t>(name.data() - path.data()) + name.size();
}

}  // namespace

FilePath::FilePath(std::string_view utf8) {
    if (utf8.empty()) {
        return;
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    native_.resize(static_cast<std::size_t>(size));
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), native_.data(),
                          size);
}

std::u8string FilePath::u8string() const {
    if (native_.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(
        CP_UTF8, 0, native_.data(), static_cast<int>(native_.size()), nullptr, 0, nullptr, nullptr);
    std::u8string utf8(static_cast<std::size_t>(size), u8'\0');
    ::WideCharToMultiByte(CP_UTF8, 0, native_.data(), static_cast<int>(native_.size()),
                          reinterpret_cast<char*>(utf8.data()), size, nullptr, nullptr);
    return utf8;
}

FilePath FilePath::filename() const {
    const Parts parts = partsOf(native_);
    if (parts.names.empty() || parts.trailingSeparator) {
        return {};
    }
    return std::wstring(parts.names.back());
}

bool FilePath::has_relative_path() const {
    return !partsOf(native_).names.empty();
}

bool FilePath::is_absolute() const {
    const Parts parts = partsOf(native_);
    return parts.rootNameLength > 0 && parts.rootDirectory;
}

FilePath FilePath::parent_path() const {
    const Parts parts = partsOf(native_);
    if (parts.names.empty()) {
        return *this;
    }
    std::size_t end = parts.rootNameLength + (parts.rootDirectory ? 1 : 0);
    if (parts.trailingSeparator) {
        end = endOf(native_, parts.names.back());
    } else if (parts.names.size() >= 2) {
        end = endOf(native_, parts.names[parts.names.size() - 2]);
    }
    return native_.substr(0, end);
}

FilePath FilePath::lexically_normal() const {
    if (native_.empty()) {
        return {};
    }
    const Parts parts = partsOf(native_);
    if (parts.rootDirectory && parts.rootNameLength == 0 && parts.names.empty()) {
        // Separators alone are one root directory, kept whole: "//" is "\\".
        std::wstring normal = native_;
        std::replace(normal.begin(), normal.end(), L'/', L'\\');
        return normal;
    }
    // The result so far: names joined by backslashes, and whether a backslash follows them.
    std::vector<std::wstring_view> names;
    bool trailing = false;
    bool lastWasDot = false;
    for (const std::wstring_view& name : parts.names) {
        if (name == L".") {
            // A last "." leaves the separator before it: "a\." is "a\".
            lastWasDot = &name == &parts.names.back();
            continue;
        }
        if (name != L"..") {
            names.push_back(name);
            trailing = false;
        } else if (names.empty()) {
            if (!parts.rootDirectory) {
                names.push_back(name);  // nothing is above the root
            }
        } else if (names.back() == L"..") {
            names.push_back(name);
            trailing = false;
        } else {
            names.pop_back();  // "name\.." goes, the separator before it stays
            trailing = !names.empty();
        }
    }
    if ((parts.trailingSeparator || lastWasDot) && !names.empty()) {
        trailing = true;
    }
    if (trailing && names.back() == L"..") {
        trailing = false;  // ".." ends without its separator
    }

    std::wstring normal(native_, 0, parts.rootNameLength);
    std::replace(normal.begin(), normal.end(), L'/', L'\\');
    if (parts.rootDirectory) {
        normal += L'\\';
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        normal += (i > 0 ? L"\\" : L"");
        normal += names[i];
    }
    if (trailing) {
        normal += L'\\';
    }
    return normal.empty() ? FilePath(L".") : FilePath(std::move(normal));
}

FilePath& FilePath::operator/=(const FilePath& next) {
    const Parts added = partsOf(next.native_);
    const std::wstring_view addedRoot(next.native_.data(), added.rootNameLength);
    const Parts mine = partsOf(native_);
    if (added.rootNameLength > 0 &&
        (added.rootDirectory ||
         addedRoot != std::wstring_view(native_).substr(0, mine.rootNameLength))) {
        native_ = next.native_;
        return *this;
    }
    if (added.rootDirectory) {
        native_.resize(mine.rootNameLength);
    } else if (!mine.names.empty() && !mine.trailingSeparator) {
        native_ += L'\\';
    }
    native_.append(next.native_, added.rootNameLength);
    return *this;
}

bool isFolder(const FilePath& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool pathExists(const FilePath& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

FilePath absolutePath(const FilePath& path) {
    if (path.empty() || path.is_absolute()) {
        return path;
    }
    // GetFullPathNameW takes a path starting with two separators for a network share's: of a run
    // of leading separators only the last is given.
    const std::wstring& native = path.native();
    const std::size_t leading = std::min(native.find_first_not_of(L"/\\"), native.size());
    const wchar_t* const relative = native.c_str() + (leading > 0 ? leading - 1 : 0);
    std::wstring absolute(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFullPathNameW(relative, static_cast<DWORD>(absolute.size()),
                                              absolute.data(), nullptr);
        if (size == 0) {
            return path;
        }
        const bool fits = size < absolute.size();
        absolute.resize(size);
        if (fits) {
            return absolute;
        }
    }
}

}  // namespace vandrel
