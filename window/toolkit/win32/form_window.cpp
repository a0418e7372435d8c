#include "window/toolkit/win32/form_window.h"

// The window's host: it makes the window and its controls from the model, places them at the
// window's DPI with the fitted font, mirrors the model's changes into them and serves the model's
// requests (prompt, report, requests, timers, the end).

#include <commctrl.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "window/caption_fit.h"
#include "window/toolkit/win32/banner.h"
#include "window/toolkit/win32/codepage.h"
#include "window/toolkit/win32/dpi.h"
#include "window/toolkit/win32/form_parts.h"
#include "window/toolkit/win32/list_sizing.h"
#include "window/toolkit/win32/name_prompt.h"
#include "window/toolkit/win32/resources.h"

namespace vandrel::toolkit {
namespace {

constexpr DWORD windowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD windowExStyle = WS_EX_CONTROLPARENT;

RECT frameAt(UINT dpi) {
    return toolkit::frameAt(dpi, windowStyle, windowExStyle);
}

}  // namespace

FormWindow::FormWindow(FilePath folder, std::function<void(int)> ended)
    : form_(*this, std::move(folder)),
      submitter_([this] { form_.handle(Form1::Event::requestsEnded()); }),
      ended_(ended ? std::move(ended) : [](int status) { ::PostQuitMessage(status); }) {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    // A dialog's extra bytes: the dialog manager then moves the focus with Tab and the arrow keys.
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(VANDREL_ICON), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    windowClass.hIconSm = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(VANDREL_ICON), IMAGE_ICON,
                     ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The colour of menu text, as the user's scheme has it.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(
        static_cast<INT_PTR>(systemColourIndex(SystemColour::MenuText) + 1));
    windowClass.lpszClassName = className;
    ::RegisterClassExW(&windowClass);

    // Made at its size and in its place for the system's DPI, which is the window's unless the
    // primary screen has a DPI of its own: every later move or resize of a top-level window is
    // another round of its layout and of the window system's.
    const RECT frame = frameAt(systemDpi());
    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const RECT centred = startingPlaceIn(area, frame);
    const std::wstring title = wide(programTitle);
    window_ = ::CreateWindowExW(windowExStyle, className, title.c_str(), windowStyle, centred.left,
                                centred.top, centred.right - centred.left,
                                centred.bottom - centred.top, nullptr, nullptr, instance, this);
    if (window_ == nullptr) {
        throw std::runtime_error("the window cannot be created (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
    dpi_ = dpiOf(window_);
    // The window's size, the font and the banner first, so that each control is made once, in its
    // place and with its font, instead of being laid out a second time.
    layout();
    createControls();
}

FormWindow::~FormWindow() {
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    if (font_ != nullptr) {
        ::DeleteObject(font_);
    }
    if (banner_ != nullptr) {
        ::DeleteObject(banner_);
    }
}

void FormWindow::createControls() {
    // Created in the model's order, which is the tab order: the dialog manager follows the order
    // of the children, passing over those without WS_TABSTOP and those hidden or disabled. Each
    // list's caption is created just before it, since a screen reader names a list without text
    // of its own after the static text before it.
    for (std::size_t i = 0; i < controlCount; ++i) {
        const auto id = static_cast<ControlId>(i);
        if (isListCaption(id)) {
            continue;  // created with its list
        }
        if (const std::optional<std::size_t> setting = settingOfList(id)) {
            createControl(labelForSetting(*setting));
        }
        createControl(id);
    }
    // Each control is in its place now; from here on, a change places it anew.
    controlsMade_ = true;
    for (std::size_t i = 0; i < controlCount; ++i) {
        controlChanged(static_cast<ControlId>(i));
    }
}

void FormWindow::createControl(ControlId id) {
    const Control& control = form_.control(id);
    const wchar_t* windowClass = windowClassOf(control.kind);
    if (windowClass == nullptr) {
        return;  // requests are made by the submitter; nothing of them is ever shown
    }
    const auto index = static_cast<std::size_t>(id);
    // Made in its place, with its text and state, so that it is laid out once and nothing of it
    // is set a second time: every change of a child costs a round trip to the window server.
    const RECT box = pixelRect(control.geometry, dpi_);
    const int height = box.bottom - box.top;
    const bool list = control.kind == ControlKind::ComboBox;
    // A list's window also holds its dropped-down part, below the box.
    // The first list's entries are expected as high as a line of the font, as a list box makes
    // them; the list checks that once it is made.
    const int expectedItemHeight = !list                 ? 0
                                   : listItemHeight_ > 0 ? listItemHeight_
                                                         : lineHeight(font_);
    const int dropped = list ? droppedHeight(control, expectedItemHeight, dpi_) : 0;
    // A list's text is its field's, set with the selection once the list is made.
    const std::wstring text = list ? std::wstring() : wide(control.text);
    const DWORD state = (control.visible ? WS_VISIBLE : 0) | (control.enabled ? 0 : WS_DISABLED);
    const HWND child = ::CreateWindowExW(
        0, windowClass, text.c_str(), WS_CHILD | state | styleOf(control.kind), box.left, box.top,
        box.right - box.left, height + dropped, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(firstControlId + static_cast<int>(index))),
        ::GetModuleHandleW(nullptr), nullptr);
    controls_[index] = child;
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (id == ControlId::Image1) {
        ::SendMessageW(child, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner_));
    }
    if (!list) {
        return;
    }
    for (const std::string& suggestion : control.suggestions) {
        ::SendMessageW(child, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(suggestion).c_str()));
    }
    ::SendMessageW(child, CB_SETMINVISIBLE, control.suggestions.size(), 0);
    // Every list has the same font, so the same entry and field heights. Known from the first
    // list, they let the others be made at their full height and given their field height at
    // once: each resize of a list costs it a round of its own layout, which shows at start.
    if (listItemHeight_ == 0) {
        listItemHeight_ = static_cast<int>(::SendMessageW(child, CB_GETITEMHEIGHT, 0, 0));
        if (listItemHeight_ != expectedItemHeight) {
            ::SetWindowPos(child, nullptr, 0, 0, box.right - box.left,
                           height + droppedHeight(control, listItemHeight_, dpi_),
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        listFieldHeight_ = static_cast<int>(::SendMessageW(child, CB_GETITEMHEIGHT, -1, 0));
    } else {
        ::SendMessageW(child, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), listFieldHeight_);
    }
    listFieldHeight_ = fillBox(child, height, listFieldHeight_);
}

void FormWindow::layout() {
    const RECT frame = frameAt(dpi_);
    RECT now{};
    ::GetWindowRect(window_, &now);
    if (now.right - now.left != frame.right - frame.left ||
        now.bottom - now.top != frame.bottom - frame.top) {
        ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    fitFont();
    makeBanner();
    for (std::size_t i = 0; i < controlCount; ++i) {
        if (controls_[i] != nullptr) {
            ::SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
            place(static_cast<ControlId>(i));
        }
    }
}

void FormWindow::place(ControlId id) {
    const HWND child = control(id);
    const Control& control = form_.control(id);
    const RECT box = pixelRect(control.geometry, dpi_);
    const int height = box.bottom - box.top;
    if (control.kind != ControlKind::ComboBox) {
        ::SetWindowPos(child, nullptr, box.left, box.top, box.right - box.left, height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    // A list's window also holds its dropped-down part, below the box.
    const auto item = static_cast<int>(::SendMessageW(child, CB_GETITEMHEIGHT, 0, 0));
    ::SetWindowPos(child, nullptr, box.left, box.top, box.right - box.left,
                   height + droppedHeight(control, item, dpi_), SWP_NOZORDER | SWP_NOACTIVATE);
    // The closed list fills its box: its field is made as high as the box leaves room for.
    fillBox(child, height, static_cast<int>(::SendMessageW(child, CB_GETITEMHEIGHT, -1, 0)));
}

void FormWindow::fitFont() {
    const LOGFONTW system = dialogFont(dpi_);
    const double largest =
        system.lfHeight < 0 ? -system.lfHeight * double{pointsPerInch} / dpi_ : fallbackPointSize;
    // What a push button draws around its caption: its frame and the focus rectangle's margin.
    const int chrome = 2 * (metric(SM_CXEDGE, dpi_) + metric(SM_CXFOCUSBORDER, dpi_) + 2);
    std::vector<std::wstring> captions;
    std::vector<int> rooms;
    for (const Caption& caption : captionsToFit(form_)) {
        captions.push_back(wide(caption.text));
        rooms.push_back(pixels(caption.widthTwips, dpi_) - (caption.onButton ? chrome : 0));
    }
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const auto measure = [&](double size) {
        LOGFONTW probe = system;
        probe.lfHeight = fontHeight(size, dpi_);
        probe.lfWidth = 0;
        const HFONT font = ::CreateFontIndirectW(&probe);
        const HGDIOBJ previous = ::SelectObject(dc, font);
        std::vector<int> widths;
        for (const std::wstring& caption : captions) {
            SIZE extent{};
            ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
            widths.push_back(extent.cx);
        }
        ::SelectObject(dc, previous);
        ::DeleteObject(font);
        return widths;
    };
    pointSize_ = fittingPointSize(largest, rooms, measure);
    ::DeleteDC(dc);

    LOGFONTW fitted = system;
    fitted.lfHeight = fontHeight(pointSize_, dpi_);
    fitted.lfWidth = 0;
    const HFONT font = ::CreateFontIndirectW(&fitted);
    if (font_ != nullptr) {
        ::DeleteObject(font_);
    }
    font_ = font;
}

void FormWindow::makeBanner() {
    const RECT box = pixelRect(form_.control(ControlId::Image1).geometry, dpi_);
    const HBITMAP banner = stretchedBanner(box.right - box.left, box.bottom - box.top);
    if (const HWND picture = control(ControlId::Image1)) {  // else it is given it when made
        ::SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner));
    }
    if (banner_ != nullptr) {
        ::DeleteObject(banner_);
    }
    banner_ = banner;
}

void FormWindow::controlChanged(ControlId id) {
    const HWND child = control(id);
    if (child == nullptr) {
        return;
    }
    const Control& control = form_.control(id);
    // A control that loses its use while it has the focus hands it on, as Tab would.
    if ((!control.visible || !control.enabled) && ::GetFocus() == child) {
        ::SendMessageW(window_, WM_NEXTDLGCTL, 0, FALSE);
    }
    // The model moves and sizes only buttons; a text or state change leaves the box as it is.
    if (controlsMade_ && !inBox(child, pixelRect(control.geometry, dpi_))) {
        place(id);
    }
    ::EnableWindow(child, control.enabled);
    ::ShowWindow(child, control.visible ? SW_SHOWNA : SW_HIDE);
    switch (control.kind) {
        case ControlKind::ComboBox:
            showComboText(id);
            break;
        case ControlKind::Label:
        case ControlKind::PushButton:
            setWindowText(child, wide(control.text));
            break;
        default:
            break;
    }
}

bool FormWindow::start() {
    if (!form_.handle(Form1::Event::load())) {
        return false;
    }
    // In the model's place on the work area of the screen the window was made on.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT frame{};
    ::GetWindowRect(window_, &frame);
    const RECT centred = startingPlaceIn(monitor.rcWork, frame);
    if (::EqualRect(&frame, &centred) == FALSE) {  // it was made elsewhere, or at another DPI
        ::SetWindowPos(window_, nullptr, centred.left, centred.top, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetForegroundWindow(window_);
    // The dialog manager selects a list's text as it gives it the focus.
    ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control(form_.initialFocus())),
                   TRUE);
    ::UpdateWindow(window_);
    return true;
}

std::optional<std::string> FormWindow::askLine(std::string_view prompt, std::string_view title) {
    const std::optional<std::wstring> answer = askLineDialog(
        ::IsWindowVisible(window_) ? window_ : nullptr, wide(prompt), wide(title), font_);
    if (!answer) {
        return std::nullopt;
    }
    return windows1252FromWide(*answer);
}

void FormWindow::prepareNavigation() {
    submitter_.prepare();
}

void FormWindow::navigate(const WebAddress& address) {
    submitter_.send(address);
}

void FormWindow::hideWindow() {
    ::ShowWindow(window_, SW_HIDE);
}

void FormWindow::startGraceTimer(int milliseconds) {
    ::SetTimer(window_, graceTimer, static_cast<UINT>(milliseconds), nullptr);
}

void FormWindow::showReport(std::string_view text) {
    const std::wstring message = wide(text);
    const std::wstring title = wide(programTitle);
    ::MessageBoxW(::IsWindowVisible(window_) ? window_ : nullptr, message.c_str(), title.c_str(),
                  MB_OK | MB_ICONERROR);
}

void FormWindow::endProgram(int status) {
    ::KillTimer(window_, graceTimer);
    ::ShowWindow(window_, SW_HIDE);
    ended_(status);
}

}  // namespace vandrel::toolkit
