// Files dropped on a page reach it with their full paths. The page handles entering, moving and
// leaving itself; for the drop it hands the runtime the dropped files, whose paths only the
// backend can read.

#include <string>
#include <vector>

#include "app_impl.h"
#include "runtime_text.h"

namespace vorn::shell {

using win::ComPtr;

namespace {

std::vector<std::string> dropped_paths(ICoreWebView2WebMessageReceivedEventArgs* args) {
    std::vector<std::string> paths;
    ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> args2;
    ComPtr<ICoreWebView2ObjectCollectionView> objects;
    UINT32 count = 0;
    if (FAILED(args->QueryInterface(IID_PPV_ARGS(&args2))) ||
        FAILED(args2->get_AdditionalObjects(&objects)) || !objects ||
        FAILED(objects->get_Count(&count)))
        return paths;
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<IUnknown> object;
        ComPtr<ICoreWebView2File> file;
        if (FAILED(objects->GetValueAtIndex(i, &object)) || !object || FAILED(object.As(&file)))
            continue;
        if (auto path = win::runtime_text(file.Get(), &ICoreWebView2File::get_Path))
            paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace

void App::Impl::on_drop(WindowState& w, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // A drop of nothing the page can use still ends the drag on the page.
    w.outbox->push(w.load,
                   Delivery::event("vorn://drag-drop", Json{{"paths", dropped_paths(args)}}));
}

}  // namespace vorn::shell
