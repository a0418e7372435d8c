// The settings window in plain Win32: one top-level window with standard controls (STATIC,
// COMBOBOX, BUTTON) placed from the model's twips at the window's DPI (dpi.h, list_sizing.h,
// banner.h). Its one window procedure (form_window_events.cpp) turns messages into the model's
// events; the host (form_window.cpp) mirrors the model's changes into the controls.
#pragma once

#include <windows.h>

#include <array>
#include <functional>

#include "window/form1.h"
#include "window/toolkit/win32/dpi.h"
#include "window/toolkit/win32/submitter.h"

namespace vandrel::toolkit {

class FormWindow final : public FormHost {
  public:
    // The window class, by which tests and tools find the window.
    static constexpr wchar_t className[] = L"VandrelForm1";

    // `ended` is called once, with the exit status, when the program is to end; by default it
    // leaves the message loop.
    explicit FormWindow(FilePath folder = ".", std::function<void(int)> ended = nullptr);
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;
    ~FormWindow() override;

    Form1& form() { return form_; }
    HWND window() const { return window_; }
    HWND control(ControlId id) const { return controls_[static_cast<std::size_t>(id)]; }
    UINT dpi() const { return dpi_; }
    HFONT font() const { return font_; }
    double pointSize() const { return pointSize_; }

    // Runs the load handler, then shows the window centred with the focus on Combo1. Returns false
    // when loading failed; the failure has then been reported and the window never shown.
    bool start();

    int exitStatus() const { return form_.exitStatus(); }
    bool networkUsed() const { return submitter_.used(); }

    // FormHost
    void controlChanged(ControlId id) override;
    std::optional<std::string> askLine(std::string_view prompt, std::string_view title) override;
    void prepareNavigation() override;
    void navigate(const WebAddress& address) override;
    int requestsUnderWay() const override { return submitter_.pending(); }
    void hideWindow() override;
    void startGraceTimer(int milliseconds) override;
    void showReport(std::string_view text) override;
    void endProgram(int status) override;

  private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    void createControl(ControlId id);
    // Places every control, fits the font and makes the banner for the current DPI.
    void layout();
    void place(ControlId id);
    void fitFont();
    void makeBanner();
    void command(ControlId id, int notification);
    // Shows the model's text in a list.
    void showComboText(ControlId id);
    // Selects the entry the model names for the list's text (or none), keeping `text` in the
    // field and the caret where it was: what the user typed stays as typed, even a character
    // that will be saved as "?".
    void selectEntry(ControlId id, const std::wstring& text);
    // Tells the model the text the user left in a list, if it changed.
    void readComboText(ControlId id);

    Form1 form_;
    Submitter submitter_;
    std::function<void(int)> ended_;
    HWND window_ = nullptr;
    std::array<HWND, controlCount> controls_{};
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    HFONT font_ = nullptr;
    double pointSize_ = 0;
    HBITMAP banner_ = nullptr;
    bool controlsMade_ = false;  // until then, createControls() places each control itself
    int listItemHeight_ = 0;     // of every list's entries, once the first list has measured it
    int listFieldHeight_ = 0;    // of every list's field, likewise
    bool showingText_ = false;
};

}  // namespace vandrel::toolkit
