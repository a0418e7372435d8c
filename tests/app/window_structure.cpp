// Prints what an accessibility client finds in the program's windows: every visible top-level
// window titled "Vandrel" and its child windows in z-order (first to last, the order a screen
// reader walks for the static text before a control), each with its class, position within the
// window's client area, visibility and text, one per line, in UTF-8:
//
//     window <left> <top> <width> <height>
//     child <class> <left> <top> <width> <height> <visible 0|1> <text>
//
// A test program for the end-to-end tests: Wine's accessibility layer gives no names, so the tests
// read the structure the names come from.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          size, nullptr, nullptr);
    return bytes;
}

std::wstring textOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring classOf(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

BOOL CALLBACK collect(HWND window, LPARAM found) {
    if (::IsWindowVisible(window) && textOf(window) == L"Vandrel") {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    }
    return TRUE;
}

void print(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    std::printf("window %ld %ld %ld %ld\n", client.left, client.top, client.right - client.left,
                client.bottom - client.top);
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT box{};
        ::GetWindowRect(child, &box);
        ::MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&box), 2);
        std::printf("child %s %ld %ld %ld %ld %d %s\n", utf8(classOf(child)).c_str(), box.left,
                    box.top, box.right - box.left, box.bottom - box.top,
                    ::IsWindowVisible(child) ? 1 : 0, utf8(textOf(child)).c_str());
    }
}

}  // namespace

int main() {
    std::vector<HWND> found;
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
    for (const HWND window : found) {
        print(window);
    }
    std::fflush(stdout);
    return found.empty() ? 1 : 0;
}
