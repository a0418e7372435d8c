// A data file opened for reading, on whatever system the program runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/file_path.h"

namespace vandrel {

class InputFile {
  public:
    // Opens `path` for reading without ever blocking: a pipe, a device or a folder in the file's
    // place is refused (NotRegularFile), as are a missing file (FileNotFound) and one this user may
    // not read (AccessDenied). A symbolic link to a regular file is followed. Failures name
    // `displayName`.
    InputFile(const FilePath& path, std::string displayName);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Reads up to `size` bytes; 0 at the end of the file. Fails with CannotRead.
    std::size_t read(char* buffer, std::size_t size);

    const std::string& displayName() const { return displayName_; }

  private:
    std::intptr_t handle_;  // the system's file descriptor or handle
    std::string displayName_;
};

}  // namespace vandrel
