// The settings window as a model: the state of every control, the highscore state, and the four
// handlers (load and the three button clicks). A toolkit shows the model and reports the user's
// clicks and typing back; the model never knows which toolkit that is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file_path.h"
#include "storage/highscore_files.h"
#include "storage/settings_file.h"
#include "submission/web_address.h"

namespace vandrel {

inline constexpr std::string_view programTitle = "Vandrel";
inline constexpr std::string_view namePrompt =
    "Geben Se einen Namen ein, um sich auf der Internet- Highscoreliste einzutragen. "
    "Nicht l\xE4nger als 10 Zeichen.";

enum class ControlKind { Picture, Label, ComboBox, PushButton, WebBrowser };

// The colours of the user's scheme that the window uses; each binding maps them to its own.
enum class SystemColour {
    MenuText,         // the window's and the labels' background
    HighlightedText,  // the captions
};

// A colour of the user's scheme or a fixed RGB value.
struct Colour {
    enum class Source { System, Fixed };
    Source source = Source::System;
    SystemColour system = SystemColour::MenuText;
    std::uint8_t red = 0, green = 0, blue = 0;

    static constexpr Colour scheme(SystemColour colour) {
        return {Source::System, colour, 0, 0, 0};
    }
    static constexpr Colour fixed(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {Source::Fixed, SystemColour::MenuText, r, g, b};
    }
    bool operator==(const Colour&) const = default;
};

// How long a submission still under way may go on after the window has been closed.
inline constexpr int quitGraceMs = 3000;

struct HeaderField {
    std::string_view name;
    std::string_view value;
};

// How every submission is sent, decided here once; each binding's submitter carries it out with
// its own HTTP library and decides nothing of it.
struct RequestPolicy {
    // An HTTP/1.1 GET with exactly these header fields, in this order, besides Host: Host is
    // written by the HTTP library from the address (and after a redirection, from the new one),
    // where that library puts it. Nothing else: no compression or language is offered, since the
    // answer is never read.
    std::array<HeaderField, 2> headers;
    // No proxy, neither the system's nor one named in the environment: the request goes to the
    // server that the address names, the same from every machine.
    bool direct;
    // A redirection is followed at most this many times in a row, and never from https to http,
    // which would carry the score on in the clear; one that is not followed ends the request.
    int maxRedirections;
    // A request ends at the first of: a final answer's status line and headers have arrived (an
    // interim answer or a followed redirection is none), it has failed, or this many milliseconds
    // have passed since it was started. The answer's body is never read.
    int deadlineMs;
};

inline constexpr std::string_view userAgent = "Vandrel/1.0";
inline constexpr RequestPolicy requestPolicy{
    .headers = {{{"User-Agent", userAgent}, {"Connection", "Keep-Alive"}}},
    .direct = true,
    .maxRedirections = 10,
    .deadlineMs = 10000,
};

// A rectangle of the screen in pixels.
struct ScreenRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Where the window's frame (`width` by `height` pixels, its borders and title bar included) goes
// when it starts: centred on the work area of its screen, and, when it is larger than that area,
// against the area's top and left, so that its title bar can always be reached.
ScreenRect startingPlace(const ScreenRect& workArea, int width, int height);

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

    // Role names beside the layout's names, for the code that reads better with them.
    Banner = Image1,
    Resolution = Combo1,
    Acceleration = Combo2,
    WaterDetails = Combo3,
    FpsCompensation = Combo4,
    SoundEffects = Combo5,
    MusicVolume = Combo6,
    RenderMode = Combo7,
    Apply = Command1,
    Quit = Command2,
    Submit = Command3,
    Browser = WebBrowser1,
    Version = Label8,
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

// Whether the name typed into the prompt is empty or only blanks: no name to enter a score under.
bool isBlankName(std::string_view name);

// What the window needs from the toolkit beyond the state the model keeps itself. The toolkit
// creates the controls, reports what the user did and shows what the model says; it decides
// nothing.
class FormHost {
  public:
    virtual ~FormHost() = default;
    // The model changed a control: show its new state.
    virtual void controlChanged(ControlId id) = 0;
    // A modal one-line prompt with an empty field; nothing when the user cancels it ("Abbrechen",
    // Escape or its close box).
    virtual std::optional<std::string> askLine(std::string_view prompt, std::string_view title) = 0;
    // Makes sure that a request can be started, before the player is asked for a name: fails
    // with IncompleteInstallation when the program's network part is missing.
    virtual void prepareNavigation() = 0;
    // Starts a GET of `address.target` at its host, byte for byte, as `requestPolicy` says, and
    // returns at once. Fails with NavigationRefused when the request cannot even be started.
    virtual void navigate(const WebAddress& address) = 0;
    // Requests started and not yet ended.
    virtual int requestsUnderWay() const = 0;
    // Hides the window; the program goes on until endProgram.
    virtual void hideWindow() = 0;
    // After `milliseconds`, the toolkit reports Event::graceOver().
    virtual void startGraceTimer(int milliseconds) = 0;
    // Shows the error report (Windows-1252 lines separated by "\n") and returns when the user
    // has closed it.
    virtual void showReport(std::string_view text) = 0;
    // Ends the program with `status`.
    virtual void endProgram(int status) = 0;
};

class Form1 {
  public:
    // What the user or the toolkit reports to the model.
    struct Event {
        enum class Kind { Load, Click, Enter, Typing, Pick, Close, RequestsEnded, GraceOver };
        Kind kind = Kind::Load;
        ControlId control = ControlId::Image1;
        std::string text{};     // Windows-1252, for Typing
        std::size_t entry = 0;  // for Pick

        static Event load() { return {Kind::Load}; }
        // The user clicked a control (or pressed it with the keyboard).
        static Event click(ControlId id) { return {Kind::Click, id}; }
        // The user pressed Enter with the focus on `focused`. No button is the default one: Enter
        // presses the focused button, and does nothing in a list.
        static Event enter(ControlId focused) { return {Kind::Enter, focused}; }
        // The user changed the text of a list to `text` by typing; the toolkit shows it already.
        static Event typing(ControlId id, std::string text) {
            return {Kind::Typing, id, std::move(text)};
        }
        // The user picked entry `entry` (0-based, in the order of the suggestions) of a list; the
        // model sets the list's text to it and shows it.
        static Event pick(ControlId id, std::size_t entry) {
            return {.kind = Kind::Pick, .control = id, .entry = entry};
        }
        // The close box.
        static Event close() { return {Kind::Close}; }
        // The last request under way has ended.
        static Event requestsEnded() { return {Kind::RequestsEnded}; }
        static Event graceOver() { return {Kind::GraceOver}; }
    };

    explicit Form1(FormHost& host, FilePath folder = ".");

    const Control& control(ControlId id) const { return controls_[static_cast<std::size_t>(id)]; }
    const HighscoreState& highscoreState() const { return highscoreState_; }

    // Decides what an event does and does it to its end. A failure is reported (one line on
    // standard error, the report through the host) and ends the program with status 1; returns
    // false then. Nothing escapes, so this may be called from any toolkit callback. A list's text
    // typed by the user is not shown back to the toolkit, which shows it already.
    bool handle(const Event& event) noexcept;

    // The control that has the focus when the window is shown: the usable list or button with the
    // lowest tab index (Combo1). A list is given it with its text selected, so that the first key
    // typed replaces the text.
    ControlId initialFocus() const;

    // The suggestion a list selects for its text: the one exactly equal to it, or none.
    std::optional<std::size_t> selectedSuggestion(ControlId id) const;

    // Whether the program is ending: the window is hidden and takes no more clicks.
    bool ending() const { return ending_; }
    int exitStatus() const { return exitStatus_; }

  private:
    Control& mutableControl(ControlId id) { return controls_[static_cast<std::size_t>(id)]; }
    void changed(ControlId id) { host_.controlChanged(id); }
    void dispatch(const Event& event);
    // A usable button pressed by the mouse or the keyboard.
    void press(ControlId id);
    void report(const std::exception& failure) noexcept;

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
    // Hides the window and ends the program with `status` once no request is under way or the
    // grace time has run out.
    void endRun(int status);
    void finish();

    FormHost& host_;
    FilePath folder_;
    std::array<Control, controlCount> controls_;
    HighscoreState highscoreState_;
    bool ending_ = false;
    bool finished_ = false;
    int exitStatus_ = 0;
};

}  // namespace vandrel
