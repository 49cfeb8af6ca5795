#include "notify_tray.h"

#include <algorithm>
#include <iterator>

#include "wide_text.h"
#include "win_error.h"

namespace vorn::shell::win {

using core::CoreError;
using core::Status;

namespace {

constexpr wchar_t window_class[] = L"vorn.NotifyTray";

// Menus read '&' as the mark of a keyboard mnemonic; the items have none, so it is shown as is.
std::wstring menu_text(const std::string& label) {
    std::wstring out;
    for (wchar_t c : core::wide_from_utf8(label)) {
        out += c;
        if (c == L'&') out += L'&';
    }
    return out;
}

template <std::size_t N>
void copy_text(wchar_t (&to)[N], std::wstring_view text) {
    const std::wstring cut = cut_to_units(text, N - 1);
    std::copy(cut.begin(), cut.end(), to);
    to[cut.size()] = L'\0';
}

// At `size_metric`'s size: the notification area shows the small one, a balloon the large.
core::Result<HICON> icon_from_png(std::span<const unsigned char> png, int size_metric) {
    static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < sizeof signature || png.size() > 0x7fffffff ||
        !std::equal(std::begin(signature), std::end(signature), png.begin()))
        return CoreError::message("the tray icon is not a PNG image");
    // The format version of every icon resource since Windows 3.
    constexpr DWORD icon_format = 0x00030000;
    const int size = ::GetSystemMetrics(size_metric);
    HICON icon =
        ::CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()),
                                   TRUE, icon_format, size, size, LR_DEFAULTCOLOR);
    if (!icon) return CoreError::message("the tray icon image could not be read");
    return icon;
}

}  // namespace

std::wstring cut_to_units(std::wstring_view text, std::size_t limit) {
    if (text.size() <= limit) return std::wstring(text);
    if (limit == 0) return {};
    std::size_t keep = limit - 1;
    // Never half of a surrogate pair.
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    return std::wstring(text.substr(0, keep)) + L'\u2026';
}

core::Result<std::unique_ptr<NotifyTray>> NotifyTray::create(TrayOptions options) {
    std::unique_ptr<NotifyTray> tray(new NotifyTray(std::move(options)));
    VORN_TRY(tray->build());
    return tray;
}

Status NotifyTray::build() {
    const HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!::GetClassInfoExW(module, window_class, &wc)) {
        wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_proc;
        wc.hInstance = module;
        wc.lpszClassName = window_class;
        if (!::RegisterClassExW(&wc)) return core::last_windows_error();
    }
    // The taskbar announces a restart to every top-level window, never to message-only ones:
    // the icon's window is a hidden top-level one so that the icon comes back.
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, window_class,
                                core::wide_from_utf8(options_.title).c_str(), WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, module, this);
    if (!window_) return core::last_windows_error();
    // An app running elevated would not hear it from the taskbar otherwise.
    if (taskbar_created_)
        ::ChangeWindowMessageFilterEx(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);

    menu_ = ::CreatePopupMenu();
    if (!menu_) return core::last_windows_error();
    for (std::size_t i = 0; i < options_.items.size(); ++i) {
        const TrayItem& item = options_.items[i];
        for (std::size_t j = 0; j < i; ++j)
            if (options_.items[j].id == item.id)
                return CoreError::message("the tray item " + item.id + " is listed twice");
        if (!::AppendMenuW(menu_, MF_STRING, i + 1, menu_text(item.label).c_str()))
            return core::last_windows_error();
    }
    if (!options_.icon_png.empty()) {
        auto icon = icon_from_png(options_.icon_png, SM_CXSMICON);
        if (!icon) return icon.error();
        icon_ = *icon;
        auto large = icon_from_png(options_.icon_png, SM_CXICON);
        if (!large) return large.error();
        balloon_icon_ = *large;
    }
    // Refused while the taskbar is not up yet (a start at sign-in): it is added again when the
    // taskbar says it is there.
    add();
    return {};
}

NotifyTray::~NotifyTray() {
    if (window_) {
        send(NIM_DELETE, base_data());
        ::DestroyWindow(window_);
    }
    if (menu_) ::DestroyMenu(menu_);
    if (icon_) ::DestroyIcon(icon_);
    if (balloon_icon_) ::DestroyIcon(balloon_icon_);
}

NOTIFYICONDATAW NotifyTray::base_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = icon_id;
    return data;
}

bool NotifyTray::send(DWORD message, NOTIFYICONDATAW data) {
    const bool accepted = ::Shell_NotifyIconW(message, &data);
    last_sent_ = {message, data, accepted};
    return accepted;
}

void NotifyTray::add() {
    NOTIFYICONDATAW data = base_data();
    // Version 4 hides the plain tooltip unless asked for.
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | NIF_ICON;
    data.uCallbackMessage = callback_message;
    data.hIcon = icon_;
    copy_text(data.szTip, core::wide_from_utf8(options_.title));
    if (!send(NIM_ADD, data)) return;
    data.uVersion = NOTIFYICON_VERSION_4;
    send(NIM_SETVERSION, data);
}

Status NotifyTray::set_label(const std::string& item_id, const std::string& label) {
    for (std::size_t i = 0; i < options_.items.size(); ++i) {
        if (options_.items[i].id != item_id) continue;
        std::wstring text = menu_text(label);
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING;
        info.dwTypeData = text.data();
        if (!::SetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &info))
            return core::last_windows_error();
        options_.items[i].label = label;
        return {};
    }
    return CoreError::message("the tray has no item " + item_id);
}

Status NotifyTray::set_icon_png(std::span<const unsigned char> png) {
    HICON icon = nullptr;
    HICON large = nullptr;
    if (!png.empty()) {
        auto made = icon_from_png(png, SM_CXSMICON);
        if (!made) return made.error();
        icon = *made;
        auto made_large = icon_from_png(png, SM_CXICON);
        if (!made_large) {
            ::DestroyIcon(icon);
            return made_large.error();
        }
        large = *made_large;
    }
    NOTIFYICONDATAW data = base_data();
    // The plain tooltip stays only when every change asks for it again.
    data.uFlags = NIF_ICON | NIF_SHOWTIP;
    data.hIcon = icon;
    // Refused while the icon is not added: the next add takes the new image.
    send(NIM_MODIFY, data);
    if (icon_) ::DestroyIcon(icon_);
    icon_ = icon;
    if (balloon_icon_) ::DestroyIcon(balloon_icon_);
    balloon_icon_ = large;
    return {};
}

bool NotifyTray::has_item(const std::string& id) const {
    return std::any_of(options_.items.begin(), options_.items.end(),
                       [&](const TrayItem& item) { return item.id == id; });
}

std::vector<std::string> NotifyTray::item_ids() const {
    std::vector<std::string> out;
    for (const auto& item : options_.items) out.push_back(item.id);
    return out;
}

Status NotifyTray::show_balloon(const Notification& n) {
    static_assert(std::size(NOTIFYICONDATAW{}.szInfoTitle) == balloon_title_units + 1);
    static_assert(std::size(NOTIFYICONDATAW{}.szInfo) == balloon_body_units + 1);
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_INFO | NIF_SHOWTIP;
    copy_text(data.szInfoTitle, core::wide_from_utf8(n.title));
    // An empty text takes a balloon down instead of showing one.
    const std::wstring body = core::wide_from_utf8(n.body);
    copy_text(data.szInfo, body.empty() ? L" " : body);
    // The app's icon at the size Windows shows in a balloon or a toast.
    data.hBalloonIcon = balloon_icon_;
    data.dwInfoFlags =
        (balloon_icon_ ? NIIF_USER | NIIF_LARGE_ICON : NIIF_NONE) | (n.sound ? 0 : NIIF_NOSOUND);
    if (!send(NIM_MODIFY, data)) return CoreError::message("the notification could not be shown");
    return {};
}

std::vector<std::wstring> NotifyTray::menu_texts_for_test() const {
    std::vector<std::wstring> out;
    const int count = ::GetMenuItemCount(menu_);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        ::GetMenuStringW(menu_, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        out.push_back(text);
    }
    return out;
}

void NotifyTray::on_callback(WPARAM anchor, LPARAM event) {
    switch (LOWORD(event)) {
        // A left click (on its release) or the keyboard's choice of the icon. Windows has no
        // secondary click: the icon's own click does what the app gives for that.
        case NIN_SELECT:
        case NIN_KEYSELECT:
            if (options_.on_item && has_item(options_.secondary_activate_item))
                options_.on_item(std::string(options_.secondary_activate_item));
            return;
        case WM_CONTEXTMENU:
            show_menu({static_cast<short>(LOWORD(anchor)), static_cast<short>(HIWORD(anchor))});
            return;
        default:
            return;
    }
}

void NotifyTray::show_menu(POINT at) {
    // A menu of a window that is not in the foreground does not close when the user clicks
    // elsewhere.
    ::SetForegroundWindow(window_);
    const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const auto command = static_cast<std::size_t>(::TrackPopupMenuEx(
        menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x, at.y,
        window_, nullptr));
    // Lets the menu's window finish closing before the next one opens.
    ::PostMessageW(window_, WM_NULL, 0, 0);
    if (command < 1 || command > options_.items.size() || !options_.on_item) return;
    const std::string id = options_.items[command - 1].id;
    options_.on_item(id);
}

LRESULT CALLBACK NotifyTray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<NotifyTray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == callback_message) {
        self->on_callback(wparam, lparam);
        return 0;
    }
    if (self && self->taskbar_created_ && message == self->taskbar_created_) {
        self->add();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vorn::shell::win
