// System errors of the Windows file calls, turned into failures that name the file.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/failure.h"

namespace vandrel {

// The system's own description of `error` in the user's language, as UTF-8, without the final
// line end.
inline std::string systemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                             wide.back() == L'.')) {
        wide.pop_back();
    }
    if (wide.empty()) {
        return "system error " + std::to_string(error);
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                          nullptr, nullptr);
    return utf8;
}

// A missing file or folder is FileNotFound, a refused permission AccessDenied; anything else
// (a file in use by another program among it) is `otherwise`.
inline Failure windowsFileFailure(DWORD error, const std::string& displayName,
                                  FailureKind otherwise) {
    FailureKind kind = otherwise;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_DRIVE:
            kind = FailureKind::FileNotFound;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD:
            kind = FailureKind::AccessDenied;
            break;
        default:
            break;
    }
    return Failure(kind, {.file = displayName,
                          .reason = systemMessage(error),
                          .cause = Cause::WindowsError,
                          .code = static_cast<int>(error)});
}

}  // namespace vandrel
