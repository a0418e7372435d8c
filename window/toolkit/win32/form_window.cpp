#include "window/toolkit/win32/form_window.h"

#include <commctrl.h>

#include <cmath>
#include <string>
#include <vector>

#include "window/caption_fit.h"
#include "window/toolkit/win32/codepage.h"
#include "window/toolkit/win32/name_prompt.h"
#include "window/toolkit/win32/resources.h"
#include "window/toolkit/win32/system_function.h"

namespace vandrel::toolkit {
namespace {

constexpr int twipsPerInch = 1440;
constexpr int pointsPerInch = 72;
constexpr DWORD windowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD windowExStyle = WS_EX_CONTROLPARENT;
// Control identifiers: the model's order, clear of IDOK and IDCANCEL, which the dialog manager
// sends for Enter and Escape.
constexpr int firstControlId = 100;
constexpr UINT_PTR graceTimer = 1;
// Posted by a list when it may have changed its own text after a notification.
constexpr UINT readListText = WM_APP + 10;

// What Windows 10 added for per-monitor DPI, looked up at run time so that older systems still
// start the program (with the DPI of the system).
struct DpiFunctions {
    decltype(&::GetDpiForWindow) forWindow = nullptr;
    decltype(&::AdjustWindowRectExForDpi) adjustWindowRect = nullptr;
    decltype(&::SystemParametersInfoForDpi) parametersInfo = nullptr;
    decltype(&::GetSystemMetricsForDpi) systemMetrics = nullptr;

    DpiFunctions() {
        const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        lookUp(user32, "GetDpiForWindow", forWindow);
        lookUp(user32, "AdjustWindowRectExForDpi", adjustWindowRect);
        lookUp(user32, "SystemParametersInfoForDpi", parametersInfo);
        lookUp(user32, "GetSystemMetricsForDpi", systemMetrics);
    }

    template <typename Function>
    static void lookUp(HMODULE module, const char* name, Function& function) {
        function = systemFunction<Function>(module, name);
    }
};

const DpiFunctions& dpiFunctions() {
    static const DpiFunctions functions;
    return functions;
}

UINT systemDpi() {
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT dpiOf(HWND window) {
    const auto& f = dpiFunctions();
    return f.forWindow != nullptr ? f.forWindow(window) : systemDpi();
}

int metric(int index, UINT dpi) {
    const auto& f = dpiFunctions();
    return f.systemMetrics != nullptr ? f.systemMetrics(index, dpi)
                                      : ::MulDiv(::GetSystemMetrics(index), static_cast<int>(dpi),
                                                 static_cast<int>(systemDpi()));
}

// The system's dialog font (the message font of the user's settings) at `dpi`.
LOGFONTW dialogFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    const auto& f = dpiFunctions();
    if (f.parametersInfo != nullptr &&
        f.parametersInfo(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        return metrics.lfMessageFont;
    }
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi),
                                              static_cast<int>(systemDpi()));
    return metrics.lfMessageFont;
}

// The window's outer rectangle at `dpi`, at the origin: its client area is the form's size.
RECT frameAt(UINT dpi) {
    RECT frame{0, 0, pixels(clientWidth, dpi), pixels(clientHeight, dpi)};
    const auto& f = dpiFunctions();
    if (f.adjustWindowRect != nullptr) {
        f.adjustWindowRect(&frame, windowStyle, FALSE, windowExStyle, dpi);
    } else {
        ::AdjustWindowRectEx(&frame, windowStyle, FALSE, windowExStyle);
    }
    ::OffsetRect(&frame, -frame.left, -frame.top);
    return frame;
}

// `frame` moved to the middle of `area`.
RECT centredIn(const RECT& area, const RECT& frame) {
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = area.left + (area.right - area.left - width) / 2;
    const int top = area.top + (area.bottom - area.top - height) / 2;
    return RECT{left, top, left + width, top + height};
}

LONG fontHeight(double pointSize, UINT dpi) {
    return -std::lround(pointSize * dpi / pointsPerInch);
}

std::wstring wide(std::string_view text) {
    return wideFromWindows1252(text);
}

std::wstring windowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

void setWindowText(HWND window, const std::wstring& text) {
    if (windowText(window) != text) {
        ::SetWindowTextW(window, text.c_str());
    }
}

const wchar_t* windowClassOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::Picture:
        case ControlKind::Label:
            return WC_STATICW;
        case ControlKind::ComboBox:
            return WC_COMBOBOXW;
        case ControlKind::PushButton:
            return WC_BUTTONW;
        case ControlKind::WebBrowser:
            break;
    }
    return nullptr;
}

DWORD styleOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::Picture:
            return SS_BITMAP;
        case ControlKind::Label:
            // One line, cut rather than wrapped, should a caption ever be too wide.
            return SS_LEFTNOWORDWRAP | SS_NOPREFIX;
        case ControlKind::ComboBox:
            return CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
        case ControlKind::PushButton:
            return BS_PUSHBUTTON | WS_TABSTOP;
        case ControlKind::WebBrowser:
            break;
    }
    return 0;
}

// Whether a child window covers exactly `box` (a list: closed), so that placing it would change
// nothing. Placing a list is not free: each resize costs it a round of its own layout.
bool inBox(HWND child, const RECT& box) {
    RECT now{};
    ::GetWindowRect(child, &now);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&now), 2);
    return ::EqualRect(&now, &box) != FALSE;
}

// The height of a line of `font`.
int lineHeight(HFONT font) {
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ previous = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, previous);
    ::DeleteDC(dc);
    return metrics.tmHeight;
}

// The height of a list's dropped-down part, below its box.
int droppedHeight(const Control& list, int itemHeight, UINT dpi) {
    return itemHeight * static_cast<int>(list.suggestions.size()) + 2 * metric(SM_CYEDGE, dpi);
}

// Makes the closed list exactly as high as its box, starting from a field height of `field`: the
// frame around the field differs between versions of the control, so the result is measured.
// Returns the field height that fits.
int fillBox(HWND list, int height, int field) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        RECT closed{};
        ::GetWindowRect(list, &closed);
        const int missing = height - (closed.bottom - closed.top);
        if (missing == 0 || field + missing < 1) {
            break;
        }
        field += missing;
        ::SendMessageW(list, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
    }
    return field;
}

// The system colours of the model as the user's scheme has them.
int systemColourIndex(SystemColour colour) {
    switch (colour) {
        case SystemColour::MenuText:
            return COLOR_MENUTEXT;
        case SystemColour::HighlightedText:
            return COLOR_HIGHLIGHTTEXT;
    }
    return COLOR_MENUTEXT;
}

COLORREF colourOf(const Colour& colour) {
    if (colour.source == Colour::Source::Fixed) {
        return RGB(colour.red, colour.green, colour.blue);
    }
    return ::GetSysColor(systemColourIndex(colour.system));
}

HBRUSH backgroundBrush() {
    return ::GetSysColorBrush(systemColourIndex(SystemColour::MenuText));
}

// The setting whose list `id` is, if it is one.
std::optional<std::size_t> settingOfList(ControlId id) {
    for (std::size_t setting = 0; setting < settingsCount; ++setting) {
        if (comboForSetting(setting) == id) {
            return setting;
        }
    }
    return std::nullopt;
}

bool isListCaption(ControlId id) {
    for (std::size_t setting = 0; setting < settingsCount; ++setting) {
        if (labelForSetting(setting) == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

int pixels(int twips, UINT dpi) {
    return ::MulDiv(twips, static_cast<int>(dpi), twipsPerInch);
}

RECT pixelRect(const Geometry& twips, UINT dpi) {
    const int left = pixels(twips.left, dpi);
    const int top = pixels(twips.top, dpi);
    return {left, top, left + pixels(twips.width, dpi), top + pixels(twips.height, dpi)};
}

FormWindow::FormWindow(std::filesystem::path folder, std::function<void(int)> ended)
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
    const RECT centred = centredIn(area, frame);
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
    const HWND picture = control(ControlId::Image1);
    const RECT box = pixelRect(form_.control(ControlId::Image1).geometry, dpi_);
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // At 96 dpi the stretched picture is ready made (averaged, so it stays smooth); at any other
    // DPI the full picture is stretched with the system's halftone filter.
    auto* banner = static_cast<HBITMAP>(::LoadImageW(
        instance, MAKEINTRESOURCEW(VANDREL_BANNER_96DPI), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    BITMAP shape{};
    if (banner == nullptr || ::GetObjectW(banner, sizeof shape, &shape) == 0 ||
        shape.bmWidth != width || shape.bmHeight != height) {
        if (banner != nullptr) {
            ::DeleteObject(banner);
        }
        auto* full = static_cast<HBITMAP>(::LoadImageW(instance, MAKEINTRESOURCEW(VANDREL_BANNER),
                                                       IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        BITMAP source{};
        ::GetObjectW(full, sizeof source, &source);
        const HDC screen = ::GetDC(nullptr);
        banner = ::CreateCompatibleBitmap(screen, width, height);
        const HDC from = ::CreateCompatibleDC(screen);
        const HDC to = ::CreateCompatibleDC(screen);
        const HGDIOBJ oldFrom = ::SelectObject(from, full);
        const HGDIOBJ oldTo = ::SelectObject(to, banner);
        ::SetStretchBltMode(to, HALFTONE);
        ::SetBrushOrgEx(to, 0, 0, nullptr);
        ::StretchBlt(to, 0, 0, width, height, from, 0, 0, source.bmWidth, source.bmHeight, SRCCOPY);
        ::SelectObject(from, oldFrom);
        ::SelectObject(to, oldTo);
        ::DeleteDC(from);
        ::DeleteDC(to);
        ::ReleaseDC(nullptr, screen);
        ::DeleteObject(full);
    }
    if (picture != nullptr) {  // else it is given the banner when it is made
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

void FormWindow::showComboText(ControlId id) {
    selectEntry(id, wide(form_.control(id).text));
}

void FormWindow::selectEntry(ControlId id, const std::wstring& text) {
    const HWND combo = control(id);
    const std::optional<std::size_t> entry = form_.selectedSuggestion(id);
    const int wanted = entry ? static_cast<int>(*entry) : CB_ERR;
    const bool selectionRight = ::SendMessageW(combo, CB_GETCURSEL, 0, 0) == wanted;
    if (selectionRight && windowText(combo) == text) {
        return;
    }
    DWORD start = 0, end = 0;
    ::SendMessageW(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    showingText_ = true;
    if (!selectionRight) {
        // Selecting an entry shows its text; selecting none empties the field.
        ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(wanted), 0);
    }
    setWindowText(combo, text);
    showingText_ = false;
    ::SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(start, end));
}

void FormWindow::readComboText(ControlId id) {
    std::string text = windows1252FromWide(windowText(control(id)));
    if (text != form_.control(id).text) {
        form_.handle(Form1::Event::typing(id, std::move(text)));
    }
}

void FormWindow::command(ControlId id, int notification) {
    const ControlKind kind = form_.control(id).kind;
    if (kind == ControlKind::PushButton && notification == BN_CLICKED) {
        form_.handle(Form1::Event::click(id));
    } else if (kind == ControlKind::ComboBox && !showingText_) {
        switch (notification) {
            case CBN_EDITCHANGE:
                readComboText(id);
                selectEntry(id, windowText(control(id)));
                break;
            case CBN_SELCHANGE: {
                // The model makes the picked entry the list's text and shows it.
                const auto index = ::SendMessageW(control(id), CB_GETCURSEL, 0, 0);
                if (index >= 0) {
                    form_.handle(Form1::Event::pick(id, static_cast<std::size_t>(index)));
                }
                break;
            }
            case CBN_DROPDOWN:
            case CBN_CLOSEUP:
            case CBN_SELENDCANCEL:
                // The list marks an entry that merely starts like the text, ignoring case; once it
                // is done, the shown text and the exact entry are put back.
                ::PostMessageW(window_, readListText, static_cast<WPARAM>(id), 0);
                break;
            default:
                break;
        }
    }
}

bool FormWindow::start() {
    if (!form_.handle(Form1::Event::load())) {
        return false;
    }
    // Centred on the work area of the screen the window was made on.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT frame{};
    ::GetWindowRect(window_, &frame);
    const RECT centred = centredIn(monitor.rcWork, frame);
    if (::EqualRect(&frame, &centred) == FALSE) {  // it was made elsewhere, or at another DPI
        ::SetWindowPos(window_, nullptr, centred.left, centred.top, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetForegroundWindow(window_);
    ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control(ControlId::Combo1)),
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

LRESULT CALLBACK FormWindow::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* self = static_cast<FormWindow*>(creation->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
    }
    auto* self = reinterpret_cast<FormWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return ::DefDlgProcW(window, message, wParam, lParam);
    }
    return self->handle(message, wParam, lParam);
}

LRESULT FormWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CTLCOLORSTATIC: {
            const auto child = reinterpret_cast<HWND>(lParam);
            for (std::size_t i = 0; i < controlCount; ++i) {
                const Control& control = form_.control(static_cast<ControlId>(i));
                if (controls_[i] != child ||
                    (control.kind != ControlKind::Label && control.kind != ControlKind::Picture)) {
                    continue;
                }
                const auto dc = reinterpret_cast<HDC>(wParam);
                const Colour background =
                    control.background.value_or(Colour::scheme(SystemColour::MenuText));
                ::SetTextColor(dc, colourOf(control.foreground.value_or(
                                       Colour::scheme(SystemColour::HighlightedText))));
                ::SetBkColor(dc, colourOf(background));
                return reinterpret_cast<LRESULT>(
                    ::GetSysColorBrush(systemColourIndex(background.system)));
            }
            break;
        }
        case WM_CTLCOLORDLG:
            return reinterpret_cast<LRESULT>(backgroundBrush());
        case WM_ERASEBKGND: {
            RECT client{};
            ::GetClientRect(window_, &client);
            ::FillRect(reinterpret_cast<HDC>(wParam), &client, backgroundBrush());
            return 1;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam) - firstControlId;
            if (id >= 0 && static_cast<std::size_t>(id) < controlCount) {
                command(static_cast<ControlId>(id), HIWORD(wParam));
                return 0;
            }
            if (LOWORD(wParam) == IDOK) {
                // Enter: it presses the focused button, and nothing when a list has the focus.
                const HWND focus = ::GetFocus();
                for (const ControlId button :
                     {ControlId::Apply, ControlId::Quit, ControlId::Submit}) {
                    if (focus == control(button)) {
                        form_.handle(Form1::Event::click(button));
                    }
                }
            }
            return 0;  // Escape (IDCANCEL) does nothing: no button is the cancel button
        }
        case DM_GETDEFID:
            // No button is the default one: otherwise Enter in a list would press the button the
            // dialog manager last made the default (the last one Tab reached).
            return 0;
        case readListText: {
            const auto id = static_cast<ControlId>(wParam);
            readComboText(id);
            selectEntry(id, windowText(control(id)));
            return 0;
        }
        case WM_TIMER:
            if (wParam == graceTimer) {
                ::KillTimer(window_, graceTimer);
                form_.handle(Form1::Event::graceOver());
                return 0;
            }
            break;
        case WM_CLOSE:
            form_.handle(Form1::Event::close());
            return 0;
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wParam);
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            layout();
            ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            return 0;
        }
        case WM_SETTINGCHANGE:
            if (wParam == SPI_SETNONCLIENTMETRICS) {
                layout();
            }
            break;
        case WM_SYSCOLORCHANGE:
            ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            break;
        default:
            break;
    }
    return ::DefDlgProcW(window_, message, wParam, lParam);
}

}  // namespace vandrel::toolkit
