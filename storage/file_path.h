// The path of a data file or of its folder, as the system's file calls take it.
//
// On Windows it is a UTF-16 string with the few operations the data files need, named and behaving
// as std::filesystem::path's: the C++ library's filesystem part converts paths through its locale
// machinery, and linked into the Windows programs it would make up more than a third of each.
// Elsewhere it is std::filesystem::path itself.
#pragma once

#ifdef _WIN32
#include <concepts>
#include <string>
#include <string_view>
#else
#include <filesystem>
#endif

namespace vandrel {

#ifdef _WIN32

class FilePath {
  public:
    FilePath() = default;
    FilePath(std::wstring native) : native_(std::move(native)) {}
    FilePath(const wchar_t* native) : native_(native) {}
    // Narrow texts are UTF-8, as every text about files is in this program.
    FilePath(std::string_view utf8);
    FilePath(const char* utf8) : FilePath(std::string_view(utf8)) {}
    FilePath(const std::string& utf8) : FilePath(std::string_view(utf8)) {}
    FilePath(const std::u8string& utf8)
        : FilePath(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size())) {}
    // A std::filesystem::path, which a caller that links the filesystem part may still hold.
    template <typename Path>
    requires requires(const Path& path) {
        { path.native() } -> std::convertible_to<const std::wstring&>;
    }
    FilePath(const Path& path) : native_(path.native()) {}

    const std::wstring& native() const { return native_; }
    const wchar_t* c_str() const { return native_.c_str(); }
    std::wstring wstring() const { return native_; }
    std::u8string u8string() const;
    bool empty() const { return native_.empty(); }
    void clear() { native_.clear(); }

    // The last name, empty when the path ends in a separator or has a root only.
    FilePath filename() const;
    bool has_filename() const { return !filename().empty(); }
    // Whether anything follows the root (a drive "C:" and the separator after it).
    bool has_relative_path() const;
    // A drive and a separator after it: "C:\Spiele" is absolute, "\Spiele" and "C:Spiele" are not.
    bool is_absolute() const;
    bool is_relative() const { return !is_absolute(); }
    // The path without its last element; a root alone is its own parent.
    FilePath parent_path() const;
    bool has_parent_path() const { return !parent_path().empty(); }
    // Separators made single backslashes, "." elements dropped and "name\.." pairs resolved.
    FilePath lexically_normal() const;

    // Appends `next` after a backslash; a `next` with a root of its own replaces the path, as in
    // std::filesystem.
    FilePath& operator/=(const FilePath& next);
    friend FilePath operator/(FilePath path, const FilePath& next) { return path /= next; }

  private:
    std::wstring native_;
};

// Whether `path` names a folder, following symbolic links.
bool isFolder(const FilePath& path);
// Whether anything exists at `path`.
bool pathExists(const FilePath& path);
// `path` made absolute against the current folder, or `path` itself where that fails.
FilePath absolutePath(const FilePath& path);

#else

using FilePath = std::filesystem::path;

inline bool isFolder(const FilePath& path) {
    return std::filesystem::is_directory(path);
}

inline bool pathExists(const FilePath& path) {
    return std::filesystem::exists(path);
}

inline FilePath absolutePath(const FilePath& path) {
    std::error_code error;
    FilePath absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

#endif

}  // namespace vandrel
