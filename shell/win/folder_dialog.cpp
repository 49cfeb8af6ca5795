/*
 * Shows the system's open dialog in folder mode and returns the chosen path as UTF-8. A cancel and
 * a failed call both end in nothing, except that a failure to set the title is ignored. Owning
 * pointers release the interfaces on each early return.
 */
#include "folder_dialog.h"

#include <shobjidl.h>

#include "com_apartment.h"
#include "wide_text.h"

namespace vorn::shell::win {

namespace {

template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_) p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    // For calls that write a new reference: it overwrites without releasing, so the pointer must
    // still be empty.
    T** out() { return &p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

}  // namespace

std::optional<std::string> pick_folder(HWND owner, const std::string& title) {
    // Declared before the interface pointers and so destroyed after them: they must be released
    // before COM is left.
    ComApartment com;
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.out()))))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options))) return std::nullopt;
    // Folders only, and only those with a path: a library or a phone's storage has none.
    if (FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM)))
        return std::nullopt;
    dialog->SetTitle(core::wide_from_utf8(title).c_str());
    // Cancelled: HRESULT_FROM_WIN32(ERROR_CANCELLED).
    if (FAILED(dialog->Show(owner))) return std::nullopt;
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.out()))) return std::nullopt;
    // Allocated for the caller by the shell, hence copied into a string and then freed with
    // CoTaskMemFree.
    wchar_t* path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
    std::string folder = core::utf8_from_wide(path);
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace vorn::shell::win
