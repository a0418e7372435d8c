#include "window/form1.h"

#include <algorithm>
#include <cstdio>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "submission/submission.h"
#include "submission/web_address.h"
#include "vandrel_version.h"
#include "window/report_text.h"

namespace vandrel {
namespace {

std::vector<std::string> suggestionsOf(std::size_t setting) {
    const auto& list = settingInfos()[setting].suggestions;
    return {list.begin(), list.end()};
}

Control label(std::string_view name, std::string caption, Geometry geometry, int tabIndex,
              Colour text) {
    return {.name = name,
            .kind = ControlKind::Label,
            .text = std::move(caption),
            .geometry = geometry,
            .tabIndex = tabIndex,
            .foreground = text,
            .background = Colour::scheme(SystemColour::MenuText)};
}

Control combo(std::string_view name, std::size_t setting, int top, int tabIndex) {
    return {.name = name,
            .kind = ControlKind::ComboBox,
            .text = std::string(settingInfos()[setting].initialText),
            .suggestions = suggestionsOf(setting),
            .geometry = {3000, top, 1695, 315},
            .tabIndex = tabIndex};
}

Control button(std::string_view name, std::string caption, Geometry geometry, int tabIndex,
               bool enabled) {
    return {.name = name,
            .kind = ControlKind::PushButton,
            .text = std::move(caption),
            .geometry = geometry,
            .tabIndex = tabIndex,
            .enabled = enabled};
}

// The window as it is created, before the load handler runs.
// "Übernehmen": "Ü" is code 220 (octal 334) of Windows-1252.
constexpr char applyCaption[] = "\334bernehmen";

std::array<Control, controlCount> initialControls() {
    const Colour caption = Colour::scheme(SystemColour::HighlightedText);
    return {{
        {.name = "Image1", .kind = ControlKind::Picture, .geometry = {120, 120, 4560, 1815}},
        label("Label1", "Aufl\xF6sung:", {240, 2040, 1335, 255}, 0, Colour::fixed(255, 255, 255)),
        label("Label2", "Beschleunigung:", {240, 2520, 1335, 255}, 1, caption),
        label("Label4", "Wasserdetails:", {240, 3000, 1335, 255}, 2, caption),
        label("Label5", "FPS Ausgleich:", {240, 3480, 1335, 255}, 3, caption),
        label("Label6", "Soundeffekte:", {240, 3960, 1335, 255}, 4, caption),
        label("Label7", "Musiklautst\xE4rke:", {240, 4440, 1335, 255}, 5, caption),
        combo("Combo1", 0, 2040, 6),
        combo("Combo2", 1, 2520, 7),
        combo("Combo3", 2, 3000, 8),
        combo("Combo4", 3, 3480, 9),
        combo("Combo5", 4, 3960, 10),
        combo("Combo6", 5, 4440, 11),
        button("Command1", applyCaption, {240, 5400, 1215, 495}, 12, true),
        button("Command2", "Beenden", {3480, 5400, 1215, 495}, 13, true),
        combo("Combo7", 6, 4920, 14),
        label("Label3", "Rendermodus::", {240, 4920, 1335, 255}, 15, caption),
        button("Command3", "in Highscore eintragen", {1560, 5400, 1815, 495}, 16, false),
        // Lies below the client area, so it is never seen.
        {.name = "WebBrowser1",
         .kind = ControlKind::WebBrowser,
         .geometry = {3720, 6360, 375, 255},
         .tabIndex = 17},
        // Reaches 6375, so its lowest 45 twips are cut off by the client area's edge.
        label("Label8", VANDREL_VERSION_LABEL, {2040, 6000, 975, 375}, 18, Colour::fixed(0, 0, 255)),
    }};
}

}  // namespace

bool isBlankName(std::string_view name) {
    // Blank, tab and the no-break space (code 160) of Windows-1252.
    return name.find_first_not_of(" \t\xA0") == std::string_view::npos;
}

ControlId comboForSetting(std::size_t setting) {
    static constexpr std::array<ControlId, settingsCount> combos{
        ControlId::Combo1, ControlId::Combo2, ControlId::Combo3, ControlId::Combo4,
        ControlId::Combo5, ControlId::Combo6, ControlId::Combo7};
    return combos.at(setting);
}

ControlId labelForSetting(std::size_t setting) {
    // The numbering does not follow the screen: Label3 captions the last list.
    static constexpr std::array<ControlId, settingsCount> labels{
        ControlId::Label1, ControlId::Label2, ControlId::Label4, ControlId::Label5,
        ControlId::Label6, ControlId::Label7, ControlId::Label3};
    return labels.at(setting);
}

Form1::Form1(FormHost& host, FilePath folder)
    : host_(host), folder_(std::move(folder)), controls_(initialControls()) {}

bool Form1::handle(const Event& event) noexcept {
    try {
        dispatch(event);
        return true;
    } catch (const std::exception& failure) {
        report(failure);
    } catch (...) {
        report(std::runtime_error("unknown failure"));
    }
    return false;
}

void Form1::dispatch(const Event& event) {
    using Kind = Event::Kind;
    switch (event.kind) {
        case Kind::Load:
            load();
            return;
        case Kind::Click:
        case Kind::Enter:
            // A click on anything but a button, and Enter anywhere but on one, press nothing.
            press(event.control);
            return;
        case Kind::Typing:
            // The toolkit shows the user's text already: it is kept, not shown back.
            if (control(event.control).kind == ControlKind::ComboBox) {
                mutableControl(event.control).text = event.text;
            }
            return;
        case Kind::Pick: {
            const Control& list = control(event.control);
            if (list.kind == ControlKind::ComboBox && event.entry < list.suggestions.size()) {
                setText(event.control, list.suggestions[event.entry]);
            }
            return;
        }
        case Kind::Close:
            endRun(0);
            return;
        case Kind::RequestsEnded:
        case Kind::GraceOver:
            if (ending_) {
                finish();
            }
            return;
    }
}

void Form1::press(ControlId id) {
    const Control& pressed = control(id);
    if (ending_ || pressed.kind != ControlKind::PushButton || !pressed.visible ||
        !pressed.enabled) {
        return;
    }
    switch (id) {
        case ControlId::Apply:
            command1Click();
            break;
        case ControlId::Quit:
            command2Click();
            break;
        case ControlId::Submit:
            command3Click();
            break;
        default:
            break;
    }
}

void Form1::report(const std::exception& failure) noexcept {
    try {
        // A launcher or a log sees why the program ended.
        std::fprintf(stderr, "%s\n", reportLine(failure, folder_).c_str());
        std::fflush(stderr);
        host_.showReport(reportText(failure, folder_));
        endRun(1);
    } catch (...) {
        host_.endProgram(1);
    }
}

ControlId Form1::initialFocus() const {
    // The controls are kept in tab-index order.
    for (std::size_t i = 0; i < controlCount; ++i) {
        const Control& c = controls_[i];
        const bool takesFocus =
            c.kind == ControlKind::ComboBox || c.kind == ControlKind::PushButton;
        if (takesFocus && c.visible && c.enabled) {
            return static_cast<ControlId>(i);
        }
    }
    return ControlId::Combo1;
}

std::optional<std::size_t> Form1::selectedSuggestion(ControlId id) const {
    const Control& list = control(id);
    for (std::size_t i = 0; i < list.suggestions.size(); ++i) {
        if (list.suggestions[i] == list.text) {
            return i;
        }
    }
    return std::nullopt;
}

void Form1::endRun(int status) {
    if (ending_) {
        return;
    }
    ending_ = true;
    exitStatus_ = status;
    // Give a score sent just before quitting a moment to arrive, but never wait long; the time
    // counts from the click, before the window is hidden (which may take a while).
    const bool waiting = host_.requestsUnderWay() > 0;
    if (waiting) {
        host_.startGraceTimer(quitGraceMs);
    }
    host_.hideWindow();
    if (!waiting) {
        finish();
    }
}

void Form1::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    host_.endProgram(exitStatus_);
}

void Form1::setText(ControlId id, std::string text) {
    mutableControl(id).text = std::move(text);
    changed(id);
}

void Form1::setVisible(ControlId id, bool visible) {
    mutableControl(id).visible = visible;
    changed(id);
}

void Form1::setEnabled(ControlId id, bool enabled) {
    mutableControl(id).enabled = enabled;
    changed(id);
}

void Form1::setLeft(ControlId id, int left) {
    mutableControl(id).geometry.left = left;
    changed(id);
}

void Form1::setWidth(ControlId id, int width) {
    mutableControl(id).geometry.width = width;
    changed(id);
}

void Form1::load() {
    const SettingsSet settings = readSettings(folder_);
    for (std::size_t i = 0; i < settingsCount; ++i) {
        setText(comboForSetting(i), settings[i]);
    }

    highscoreState_ = readHighscoreState(folder_);

    if (highscoreState_.hasHighscoreList()) {
        setVisible(ControlId::Command3, true);
        // A score that is no number leaves the button as it was created: disabled.
        if (const std::optional<float> score = savedScoreValue(highscoreState_, folder_)) {
            setEnabled(ControlId::Command3, *score > 0.0f);
        }
    } else {
        setVisible(ControlId::Command3, false);
        setWidth(ControlId::Command1, 2175);
        setLeft(ControlId::Command2, 2520);
        setWidth(ControlId::Command2, 2175);
    }
}

void Form1::command1Click() {
    SettingsSet settings;
    for (std::size_t i = 0; i < settingsCount; ++i) {
        settings[i] = control(comboForSetting(i)).text;
    }
    writeSettings(settings, folder_);
}

void Form1::command2Click() {
    endRun(0);
}

void Form1::command3Click() {
    // Everything that could stop the submission is checked before the player types a name: the
    // address (the numbers must not join its host or port), the network part, and the record's
    // length (the name always takes ten characters).
    parseBaseAddress(highscoreState_.highscoreBaseUrl);
    host_.prepareNavigation();
    WebCrypt(submissionRecord("", highscoreState_.savedScore, highscoreState_.savedExtra));

    // "Abbrechen", Escape, closing the prompt and a name of blanks all mean "not now": nothing is
    // sent, the score keeps waiting in "hsave.hsl" and the button stays usable.
    const std::optional<std::string> name = host_.askLine(namePrompt, programTitle);
    if (!name || isBlankName(*name)) {
        return;
    }
    const std::string record =
        submissionRecord(*name, highscoreState_.savedScore, highscoreState_.savedExtra);
    // The numbers follow the base address with nothing inserted; the address rule leaves them
    // as they are.
    const WebAddress address = parseWebAddress(highscoreState_.highscoreBaseUrl + WebCrypt(record));

    // The blank is written beside "hsave.hsl" before the score is sent and put in place after:
    // a blank that cannot be written would otherwise leave the score to be sent again at every
    // start.
    PreparedReplacement blank = prepareBlankSavedResult(folder_);
    host_.navigate(address);
    blank.commit();
    setEnabled(ControlId::Command3, false);
}

ScreenRect startingPlace(const ScreenRect& workArea, int width, int height) {
    const auto centred = [](int start, int room, int size) {
        return start + std::max(0, (room - size) / 2);
    };
    return {.left = centred(workArea.left, workArea.width, width),
            .top = centred(workArea.top, workArea.height, height),
            .width = width,
            .height = height};
}

}  // namespace vandrel
