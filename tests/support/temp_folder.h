// A fresh folder under the system's temporary folder, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vandrel::test {

// Owns one new folder for a test: the constructor makes it or throws, and the destructor removes
// it with all it holds, so a TempFolder must outlive the work done in it; copying is deleted so
// the folder is removed once.
class TempFolder {
  public:
    TempFolder() {
#ifdef _WIN32
        // No mkdtemp here: a random name, created only if it does not exist yet.
        std::random_device random;
        // Up to 100 random names are tried; create_directory returns false for a name that already
        // exists, so a clash just moves on to the next attempt.
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate =
                std::filesystem::temp_directory_path() / ("vandrel-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
            }
        }
        if (path_.empty()) {
            throw std::runtime_error("cannot create a temporary folder");
        }
#else
        // mkdtemp replaces the six X's in place, so afterwards pattern holds the name of the
        // folder it made.
        std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path_ = pattern;
#endif
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ec;
        // Gives the owner full rights on the top folder first, so remove_all can enter it even if
        // a test took them away; errors go to ec, so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }

    const std::filesystem::path& path() const {
        return path_;
    }

    // Truncates and writes in binary, so the bytes land as given, "\r\n" included.
    void write(std::string_view name, std::string_view bytes) const {
        std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // A missing file reads as an empty string.
    std::string read(std::string_view name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Counts only entries directly in the folder, not what lies in its subfolders.
    std::size_t entryCount() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                                      std::filesystem::directory_iterator()));
    }

  private:
    std::filesystem::path path_;
};

}  // namespace vandrel::test
