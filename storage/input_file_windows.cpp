#include <windows.h>

#include "storage/input_file.h"
#include "storage/windows_error.h"

namespace vandrel {
namespace {

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

Failure notRegular(const std::string& displayName, bool folder) {
    return Failure(FailureKind::NotRegularFile,
                   {.file = displayName,
                    .reason = folder ? "a folder" : "not a regular file",
                    .cause = folder ? Cause::Folder : Cause::NotRegular});
}

}  // namespace

InputFile::InputFile(const FilePath& path, std::string displayName)
    : handle_(-1), displayName_(std::move(displayName)) {
    // Opening never waits: a pipe without a free instance is refused at once, and a device or
    // pipe that does open is closed again before anything is read from it. A folder opens too
    // (backup semantics), so that what was opened is told apart by one query of its handle rather
    // than a look-up of the path beforehand: under Wine each file call is a round trip to its
    // server, and the full file information also asks the mount manager for the volume.
    const HANDLE file = ::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_BUSY) {
            throw notRegular(displayName_, false);
        }
        // A folder that may not be opened is still named as a folder.
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD attributes = ::GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                throw notRegular(displayName_, true);
            }
        }
        throw windowsFileFailure(error, displayName_, FailureKind::CannotRead);
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        throw notRegular(displayName_, false);
    }
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        throw windowsFileFailure(error, displayName_, FailureKind::CannotRead);
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(file);
        throw notRegular(displayName_, true);
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

InputFile::~InputFile() {
    ::CloseHandle(handleOf(handle_));
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
    DWORD read = 0;
    const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    if (!::ReadFile(handleOf(handle_), buffer, wanted, &read, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
            return 0;
        }
        throw windowsFileFailure(error, displayName_, FailureKind::CannotRead);
    }
    return read;
}

}  // namespace vandrel
