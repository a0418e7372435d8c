// The settings window as a model: the state of every control, the highscore state, and the four
// handlers (load and the three button clicks). A toolkit shows the model and reports the user's
// clicks and typing back; the model never knows which toolkit that is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/highscore_files.h"
#include "storage/settings_file.h"

namespace vandrel {

inline constexpr std::string_view programTitle = "Vandrel";
inline constexpr std::string_view namePrompt =
    "Geben Se einen Namen ein, um sich auf der Internet- Highscoreliste einzutragen. "
    "Nicht l\xE4nger als 10 Zeichen.";

enum class ControlKind { Picture, Label, ComboBox, PushButton, WebBrowser };

// A colour of the user's scheme (by system colour index) or a fixed RGB value.
struct Colour {
    enum class Source { System, Fixed };
    Source source = Source::System;
    int systemIndex = 0;
    std::uint8_t red = 0, green = 0, blue = 0;

    static constexpr Colour system(int index) { return {Source::System, index, 0, 0, 0}; }
    static constexpr Colour fixed(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {Source::Fixed, 0, r, g, b};
    }
    bool operator==(const Colour&) const = default;
};

inline constexpr int menuTextColour = 7;          // the window's and the labels' background
inline constexpr int highlightedTextColour = 14;  // the captions

// Position and size in twips (1/1440 inch; 15 twips are one pixel at 96 dpi).
struct Geometry {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

inline constexpr int clientWidth = 4830;
inline constexpr int clientHeight = 6330;

// The controls in tab-index order, the picture first.
enum class ControlId {
    Image1,
    Label1,
    Label2,
    Label4,
    Label5,
    Label6,
    Label7,
    Combo1,
    Combo2,
    Combo3,
    Combo4,
    Combo5,
    Combo6,
    Command1,
    Command2,
    Combo7,
    Label3,
    Command3,
    WebBrowser1,
    Label8,
};
inline constexpr std::size_t controlCount = 20;

struct Control {
    std::string_view name{};
    ControlKind kind = ControlKind::Label;
    std::string text{};  // caption or current text, Windows-1252
    std::vector<std::string> suggestions{};
    Geometry geometry{};
    std::optional<int> tabIndex{};
    bool visible = true;
    bool enabled = true;
    std::optional<Colour> foreground{};
    std::optional<Colour> background{};
};

// The list holding setting n (0-based, file order).
ControlId comboForSetting(std::size_t setting);

// The label that captions the list of setting n; its caption names the list.
ControlId labelForSetting(std::size_t setting);

// What the window needs from the toolkit beyond the state the model keeps itself.
class FormHost {
  public:
    virtual ~FormHost() = default;
    // The model changed a control: show its new state.
    virtual void controlChanged(ControlId id) = 0;
    // A modal one-line prompt with an empty field; nothing when the user cancels.
    virtual std::optional<std::string> askLine(std::string_view prompt, std::string_view title) = 0;
    // Makes sure that a request can be started, before the player is asked for a name: fails
    // with IncompleteInstallation when the program's network part is missing.
    virtual void prepareNavigation() = 0;
    // Starts a request for `address` (an http or https address) and returns at once; fails
    // with NavigationRefused when the request cannot even be started.
    virtual void navigate(std::string_view address) = 0;
    // Ends the program normally.
    virtual void endProgram() = 0;
    // Shows the error report; after it the program ends with a non-zero status.
    virtual void reportFailure(const std::exception& failure) = 0;
};

class Form1 {
  public:
    enum class Event { Load, Command1Click, Command2Click, Command3Click };

    explicit Form1(FormHost& host, std::filesystem::path folder = ".");

    const Control& control(ControlId id) const { return controls_[static_cast<std::size_t>(id)]; }
    const HighscoreState& highscoreState() const { return highscoreState_; }

    // Runs the handler of one event to its end. A failure goes to the host's error report;
    // returns false then. Nothing escapes, so this may be called from any toolkit callback.
    bool handle(Event event) noexcept;

    // The operations the handlers use; the toolkit calls setText when the user types.
    void setText(ControlId id, std::string text);
    void setVisible(ControlId id, bool visible);
    void setEnabled(ControlId id, bool enabled);
    void setLeft(ControlId id, int left);
    void setWidth(ControlId id, int width);

    // The handlers. Each throws Failure when a step fails.
    void load();
    void command1Click();
    void command2Click();
    void command3Click();

  private:
    Control& mutableControl(ControlId id) { return controls_[static_cast<std::size_t>(id)]; }
    void changed(ControlId id) { host_.controlChanged(id); }

    FormHost& host_;
    std::filesystem::path folder_;
    std::array<Control, controlCount> controls_;
    HighscoreState highscoreState_;
};

}  // namespace vandrel
