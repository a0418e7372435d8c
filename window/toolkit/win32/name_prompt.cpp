#include "window/toolkit/win32/name_prompt.h"

#include <cstdint>
#include <vector>

namespace vandrel::toolkit {
namespace {

// Builds an extended dialog template word by word (the layout of DLGTEMPLATEEX and
// DLGITEMTEMPLATEEX), positions in dialog units.
class DialogTemplate {
  public:
    DialogTemplate(std::wstring_view title, DWORD style, short width, short height) {
        add(1);       // version
        add(0xFFFF);  // extended template
        add32(0);     // help id
        add32(0);     // extended style
        add32(style);
        countAt_ = words_.size();
        add(0);  // number of items, counted below
        for (const short value : {short{0}, short{0}, width, height}) {
            add(static_cast<WORD>(value));
        }
        add(0);  // no menu
        add(0);  // the standard dialog class
        addText(title);
        add(8);    // point size of "MS Shell Dlg", the system's dialog font
        add(400);  // weight
        add(MAKEWORD(FALSE, DEFAULT_CHARSET));  // not italic; any character set
        addText(L"MS Shell Dlg");
    }

    void item(WORD kind, int id, DWORD style, short x, short y, short width, short height,
              std::wstring_view text) {
        while (words_.size() % 2 != 0) {
            add(0);  // every item starts on a 32-bit boundary
        }
        add32(0);  // help id
        add32(0);  // extended style
        add32(WS_CHILD | WS_VISIBLE | style);
        for (const short value : {x, y, width, height}) {
            add(static_cast<WORD>(value));
        }
        add32(static_cast<DWORD>(id));
        add(0xFFFF);
        add(kind);
        addText(text);
        add(0);  // no creation data
        ++words_[countAt_];
    }

    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

    static constexpr WORD button = 0x0080;
    static constexpr WORD edit = 0x0081;
    static constexpr WORD staticText = 0x0082;

  private:
    void add(WORD word) { words_.push_back(word); }
    void add32(DWORD value) {
        add(LOWORD(value));
        add(HIWORD(value));
    }
    void addText(std::wstring_view text) {
        for (const wchar_t c : text) {
            add(static_cast<WORD>(c));
        }
        add(0);
    }

    std::vector<WORD> words_;
    std::size_t countAt_ = 0;
};

struct Answer {
    std::wstring prompt;
    HFONT font = nullptr;
    std::optional<std::wstring> text;
};

INT_PTR CALLBACK promptProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            const auto* answer = reinterpret_cast<const Answer*>(lParam);
            // The template's font places the controls; they show the window's font, as the
            // window's own controls do.
            if (answer->font != nullptr) {
                for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
                     child = ::GetWindow(child, GW_HWNDNEXT)) {
                    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(answer->font), TRUE);
                }
            }
            ::SetDlgItemTextW(dialog, promptTextId, answer->prompt.c_str());
            return TRUE;  // the focus goes to the first control that takes it: the field
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                auto* answer = reinterpret_cast<Answer*>(::GetWindowLongPtrW(dialog, DWLP_USER));
                if (LOWORD(wParam) == IDOK) {
                    const HWND field = ::GetDlgItem(dialog, promptFieldId);
                    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(field)) + 1,
                                      L'\0');
                    text.resize(static_cast<std::size_t>(
                        ::GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
                    answer->text = std::move(text);
                }
                ::EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

std::optional<std::wstring> askLineDialog(HWND owner, std::wstring_view prompt,
                                          std::wstring_view title, HFONT font) {
    DialogTemplate dialog(
        title, DS_SHELLFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 240,
        82);
    dialog.item(DialogTemplate::staticText, promptTextId, SS_LEFT | SS_NOPREFIX, 7, 7, 226, 26,
                L"");
    dialog.item(DialogTemplate::edit, promptFieldId, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 38,
                226, 14, L"");
    dialog.item(DialogTemplate::button, IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 129, 61, 50, 14,
                L"OK");
    dialog.item(DialogTemplate::button, IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 183, 61, 50, 14,
                L"Abbrechen");
    Answer answer{std::wstring(prompt), font, std::nullopt};
    ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.get(), owner, promptProcedure,
                              reinterpret_cast<LPARAM>(&answer));
    return answer.text;
}

}  // namespace vandrel::toolkit
