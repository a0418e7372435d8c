/*
 * Holds the fixed table of the seven settings, with their names, offered texts and start-up texts,
 * and moves settings between that order and the enciphered lines of the settings file. Reading and
 * writing both go through the shared line format, so a setting's array index is also its line in
 * the file.
 */
#include "storage/settings_file.h"

#include "storage/line_file.h"

namespace vandrel {

const std::array<SettingInfo, settingsCount>& settingInfos() {
    // Built once, on the first call; each setting's initial text is one of its own suggestions.
    static const std::array<SettingInfo, settingsCount> infos{{
        {"resolution",
         {"640x480x16", "800x600x16", "1024x768x16", "1280x1024x16", "640x480x32", "800x600x32",
          "1024x768x32", "1280x1024x32"},
         "1024x768x32"},
        {"acceleration", {"Software", "Mixed", "Hardware"}, "Hardware"},
        {"waterDetails", {"Ja", "Nein"}, "Ja"},
        {"fpsCompensation", {"Ja", "Nein"}, "Ja"},
        {"soundEffects", {"Laut", "Normal", "Leise"}, "Normal"},
        {"musicVolume", {"Laut", "Normal", "Leise"}, "Normal"},
        {"renderMode", {"Fast-Render", "Save-Render"}, "Fast-Render"},
    }};
    return infos;
}

std::optional<std::size_t> settingIndex(std::string_view name) {
    const auto& infos = settingInfos();
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (infos[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

SettingsSet initialSettings() {
    SettingsSet settings;
    for (std::size_t i = 0; i < settingsCount; ++i) {
        settings[i] = std::string(settingInfos()[i].initialText);
    }
    return settings;
}

SettingsSet readSettings(const FilePath& folder) {
    const std::vector<std::string> lines =
        readDecipheredLines(folder, settingsFileName, settingsCount);
    SettingsSet settings;
    // readDecipheredLines either returns exactly settingsCount lines or throws, so every slot of
    // the array is filled.
    std::move(lines.begin(), lines.end(), settings.begin());
    return settings;
}

void writeSettings(const SettingsSet& settings, const FilePath& folder) {
    // The lines are written in array order, which keeps each setting on the line it is read back
    // from.
    writeEncipheredLines(folder, settingsFileName,
                         std::vector<std::string>(settings.begin(), settings.end()));
}

}  // namespace vandrel
