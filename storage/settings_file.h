// The seven game settings in "options.cfg", one enciphered line each.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file_path.h"

namespace vandrel {

inline constexpr std::string_view settingsFileName = "options.cfg";
inline constexpr std::size_t settingsCount = 7;

// The seven setting texts in file order.
using SettingsSet = std::array<std::string, settingsCount>;

// One setting: its name, the suggestions the window offers, and its text before start-up.
struct SettingInfo {
    std::string_view name;
    std::vector<std::string_view> suggestions;
    std::string_view initialText;
};

// The seven settings in file order.
const std::array<SettingInfo, settingsCount>& settingInfos();

// The index of the setting called `name`, if there is one.
std::optional<std::size_t> settingIndex(std::string_view name);

// The texts the settings hold before a file has been read.
SettingsSet initialSettings();

// Reads the first seven lines of "options.cfg" in `folder`, each deciphered.
SettingsSet readSettings(const FilePath& folder = ".");

// Replaces "options.cfg" in `folder` by seven enciphered lines. Every text is enciphered before
// the file is touched, so a text that cannot be stored leaves the old file as it was.
void writeSettings(const SettingsSet& settings, const FilePath& folder = ".");

}  // namespace vandrel
