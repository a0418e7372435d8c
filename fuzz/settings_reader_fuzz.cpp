// The settings reader on any file content; what it reads must survive a write and a second read.
#include <cstdint>
#include <cstdlib>

#include "core/failure.h"
#include "fuzz/fuzz_folder.h"
#include "storage/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vandrel;
    fuzz::writeFile(settingsFileName, {reinterpret_cast<const char*>(data), size});
    SettingsSet settings;
    try {
        settings = readSettings(fuzz::scratchFolder());
    } catch (const Failure&) {
        return 0;
    }
    try {
        writeSettings(settings, fuzz::scratchFolder());
    } catch (const Failure& failure) {
        // Every deciphered text can be enciphered again; only the disk may refuse.
        if (failure.kind() != FailureKind::CannotWrite) {
            std::abort();
        }
        return 0;
    }
    if (readSettings(fuzz::scratchFolder()) != settings) {
        std::abort();
    }
    return 0;
}
