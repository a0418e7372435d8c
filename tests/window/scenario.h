// A window model on a folder of its own, for the model's tests.
#pragma once

#include <string_view>

#include "storage/highscore_files.h"
#include "storage/settings_file.h"
#include "tests/support/temp_folder.h"
#include "tests/window/fake_host.h"
#include "window/form1.h"

namespace vandrel::test {

inline constexpr const char* listAddress = "http://127.0.0.1:8080/hs.php?d=";

// A window on a folder of its own, with the three files written as the game would leave them.
struct Scenario {
    explicit Scenario(std::string_view list = listAddress, std::string_view score = "250",
                      std::string_view extra = "5") {
        writeSettings(initialSettings(), folder.path());
        writeHighscoreList(list, folder.path());
        writeSavedResult(score, extra, folder.path());
    }
    bool load() { return form.handle(Form1::Event::load()); }
    bool click(ControlId id) { return form.handle(Form1::Event::click(id)); }
    void type(ControlId id, std::string text) {
        form.handle(Form1::Event::typing(id, std::move(text)));
    }

    TempFolder folder;
    FakeHost host;
    Form1 form{host, folder.path()};
};

}  // namespace vandrel::test
