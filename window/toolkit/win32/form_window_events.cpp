// The window's one window procedure: Windows' messages and the controls' notifications as the
// model's events, and the lists' texts read back into the model.

#include "window/toolkit/win32/codepage.h"
#include "window/toolkit/win32/form_parts.h"
#include "window/toolkit/win32/form_window.h"

namespace vandrel::toolkit {

void FormWindow::showComboText(ControlId id) {
    selectEntry(id, wide(form_.control(id).text));
}

void FormWindow::selectEntry(ControlId id, const std::wstring& text) {
    const HWND combo = control(id);
    // CB_GETCURSEL also answers CB_ERR when nothing is selected, so with no entry named the
    // selection is right exactly when none is selected.
    const std::optional<std::size_t> entry = form_.selectedSuggestion(id);
    const int wanted = entry ? static_cast<int>(*entry) : CB_ERR;
    const bool selectionRight = ::SendMessageW(combo, CB_GETCURSEL, 0, 0) == wanted;
    // When selection and text already match, nothing is changed, leaving the field and caret
    // untouched.
    if (selectionRight && windowText(combo) == text) {
        return;
    }
    // Selection and caret are saved first, since selecting and setting text move them; they are
    // restored at the end.
    DWORD start = 0, end = 0;
    ::SendMessageW(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    // While set, command() ignores the list's notifications, so these changes are not taken for
    // the user's.
    showingText_ = true;
    if (!selectionRight) {
        // Selecting an entry shows its text; selecting none empties the field.
        ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(wanted), 0);
    }
    // Set after the selection, so the text passed in replaces the entry's text or the emptied
    // field.
    setWindowText(combo, text);
    showingText_ = false;
    ::SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(start, end));
}

void FormWindow::readComboText(ControlId id) {
    // Read as Windows-1252; only a difference from the model's text becomes a typing event.
    std::string text = windows1252FromWide(windowText(control(id)));
    if (text != form_.control(id).text) {
        form_.handle(Form1::Event::typing(id, std::move(text)));
    }
}

void FormWindow::command(ControlId id, int notification) {
    // Only push-button clicks and list notifications reach the model; any other control's or
    // notification's command is dropped.
    const ControlKind kind = form_.control(id).kind;
    if (kind == ControlKind::PushButton && notification == BN_CLICKED) {
        form_.handle(Form1::Event::click(id));
    } else if (kind == ControlKind::ComboBox && !showingText_) {
        switch (notification) {
            case CBN_EDITCHANGE:
                // The model hears the text first, so selectEntry then marks the entry it matches,
                // keeping the typed text.
                readComboText(id);
                selectEntry(id, windowText(control(id)));
                break;
            case CBN_SELCHANGE: {
                // The model makes the picked entry the list's text and shows it.
                const auto index = ::SendMessageW(control(id), CB_GETCURSEL, 0, 0);
                // CB_GETCURSEL gives CB_ERR (-1) when no entry is selected; then no pick is sent.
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

LRESULT CALLBACK FormWindow::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    // The FormWindow given as creation parameter goes into the window's user data; earlier
    // messages find none and get default handling.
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
            // Only a label or picture gets the model's colours; any other child sending this
            // message falls through to default handling.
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
                // A system brush for the background's scheme entry, owned by Windows, so nothing
                // is created or deleted here.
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
            // Command ids start at firstControlId; an id below it turns negative and falls to the
            // IDOK check below.
            const int id = LOWORD(wParam) - firstControlId;
            if (id >= 0 && static_cast<std::size_t>(id) < controlCount) {
                command(static_cast<ControlId>(id), HIWORD(wParam));
                return 0;
            }
            if (LOWORD(wParam) == IDOK) {
                // Enter, with the focus on a control or in a list's field: the model decides.
                const HWND focus = ::GetFocus();
                for (std::size_t i = 0; i < controlCount; ++i) {
                    if (controls_[i] != nullptr &&
                        (focus == controls_[i] || ::GetParent(focus) == controls_[i])) {
                        form_.handle(Form1::Event::enter(static_cast<ControlId>(i)));
                        break;
                    }
                }
            }
            return 0;  // Escape (IDCANCEL) does nothing: no button is the cancel button
        }
        case DM_GETDEFID:
            // No button is the default one: otherwise Enter in a list would press the button the
            // dialog manager last made the default (the last one Tab reached).
            return 0;
        // Posted by command() with the list's id in wParam, after a drop-down has opened, closed
        // or been cancelled.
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
            // Closing is the model's decision; returning 0 keeps the default handling from acting
            // on it.
            form_.handle(Form1::Event::close());
            return 0;
        case WM_DPICHANGED: {
            // HIWORD is the new dpi; only the suggested position is taken, as layout() re-places
            // the controls, font and banner for dpi_.
            dpi_ = HIWORD(wParam);
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            layout();
            ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            return 0;
        }
        case WM_SETTINGCHANGE:
            // A change of the system's non-client metrics may change the font, so the controls are
            // laid out again.
            if (wParam == SPI_SETNONCLIENTMETRICS) {
                layout();
            }
            break;
        // Colours are looked up from the scheme when painting, so a full repaint picks up the new
        // ones.
        case WM_SYSCOLORCHANGE:
            ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            break;
        default:
            break;
    }
    return ::DefDlgProcW(window_, message, wParam, lParam);
}

}  // namespace vandrel::toolkit
