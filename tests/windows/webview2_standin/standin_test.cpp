// The stand-in WebView2 runtime as a shell meets it: loaded by full path, completions and
// events later on the UI thread, answers read back byte for byte, unmodeled calls named,
// every object and handler let go, and the control usable from a thread of the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mini_shell.h"

namespace vorn::test::webview2 {
namespace {

// Both loader entry points answer this code inside the call, so a test compares it with the
// returned value and expects no completion to follow.
const HRESULT not_installed = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const std::string page = "http://vorn.localhost/index.html";

// Whether `wanted` appears in `log` in this order, other entries between allowed.
bool in_order(const std::vector<std::string>& log, const std::vector<std::string>& wanted) {
    // The search position only moves forward. With the log {A, B, A}, wanted {A, A} is found,
    // while {B, A, B} fails because nothing is left after the last A.
    auto at = log.begin();
    for (const auto& entry : wanted) {
        at = std::find(at, log.end(), entry);
        if (at == log.end()) return false;
        // Stepping past the match makes a name listed twice need two separate entries. The wait
        // for two "AddScriptToExecuteOnDocumentCreated.completed" entries depends on this; without
        // the step, one entry would satisfy both.
        ++at;
    }
    return true;
}

// Puts each entry on its own line for a failure message, since a failed in_order says only true or
// false.
std::string log_text(const std::vector<std::string>& log) {
    std::string text;
    for (const auto& entry : log) text += "\n  " + entry;
    return text;
}

// Dispatches what is queued at this moment and returns without waiting. Tests use it before
// checking that something did not happen: a completion or event already posted to this thread gets
// its chance to run first.
void drain_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// A completion handler that keeps what it was given, and on which thread.
template <class Handler, class Result>
struct Completion {
    // A count rather than a flag, so a test can tell "not yet" (0, right after the call) from
    // "once".
    int calls = 0;
    DWORD thread = 0;
    // Holds a reference of its own, so the object outlives the callback that delivered it. It
    // stays null when creation failed.
    ComPtr<Result> value;
    // The handler captures this object's address, so a Completion has to stay where it is, and
    // alive, until its callback has run. As a local of the test body it is destroyed before
    // TearDown counts the objects still alive.
    ComPtr<Handler> handler = callback<Handler>([this](HRESULT result, Result* made) {
        ++calls;
        thread = GetCurrentThreadId();
        value = made;
        return result;
    });
};

// Gives each test a control with cleared records, a COM apartment on the test's thread and a mini
// shell that is built but not started. The test's thread is therefore the UI thread, and
// completions reach it only while it pumps messages, through pump_until or a control method that
// waits.
class StandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        loader_ = load_standin();
        ASSERT_NE(loader_.control, nullptr) << "no stand-in WebView2Loader.dll beside the program";
        // The DLL and its records outlive a single test, so views and counts from the test before
        // have to go before the new shell makes its own.
        control().reset();
        // Making an environment requires a single-threaded apartment on the calling thread.
        // SUCCEEDED also accepts S_FALSE, which COM returns when the thread was already
        // initialised the same way.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        shell.emplace(loader_);
    }

    void TearDown() override {
        // The shell lets go of its references first; otherwise the count of live objects below
        // could not fall to zero. It must also happen before CoUninitialize.
        shell.reset();
        // Completions still queued hold their objects until they have run.
        EXPECT_TRUE(pump_until([&] {
            return control().live_objects() == 0 && live_callbacks == 0;
        })) << control().live_objects()
            << " objects of the stand-in and " << live_callbacks
            << " handlers of the shell still alive";
        // The comparison is exact, including order. A test that provokes an unmodeled or refused
        // call lists it in expected_unexpected; for the others the list is empty, so one stray
        // call fails them.
        EXPECT_EQ(control().unexpected_calls(), expected_unexpected);
        // Comes last because the messages pumped above may still release COM objects on this
        // thread.
        CoUninitialize();
    }

    Control& control() { return *loader_.control; }
    const Loader& loader() { return loader_; }

    // Optional, so that the shell is built only after COM is initialised and destroyed at a chosen
    // point in TearDown, not with the fixture.
    std::optional<MiniShell> shell;
    std::vector<std::string> expected_unexpected;

  private:
    Loader loader_;
};

// Works through the raw interfaces without shell->start(), so that the moment of each completion
// can be observed: environment, then controller, then script result. Each is checked to be absent
// right after its call and present after pumping.
TEST_F(StandIn, CompletionsArriveLaterOnTheThreadThatMadeTheEnvironment) {
    Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>
        environment;
    ASSERT_EQ(
        loader().create(L"C:\\runtime", L"C:\\vorn\\WebView2", nullptr, environment.handler.Get()),
        S_OK);
    // Nothing has pumped messages since the call, so a count above 0 could only come from a
    // completion run inside it.
    EXPECT_EQ(environment.calls, 0) << "completed inside the call";
    ASSERT_TRUE(pump_until([&] { return environment.calls == 1; }));
    EXPECT_EQ(environment.thread, GetCurrentThreadId());
    const Environment recorded = control().environment();
    EXPECT_TRUE(recorded.made);
    EXPECT_EQ(recorded.browser_folder, "C:\\runtime");
    EXPECT_EQ(recorded.user_data_folder, "C:\\vorn\\WebView2");
    EXPECT_FALSE(recorded.options);

    Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>
        made;
    ASSERT_EQ(environment.value->CreateCoreWebView2Controller(shell->window, made.handler.Get()),
              S_OK);
    EXPECT_EQ(made.calls, 0) << "completed inside the call";
    EXPECT_EQ(control().view_count(), 0) << "a view counts once the shell has its controller";
    // Called on the UI thread, this wait pumps messages itself, and that is what delivers the
    // controller's completion. No pump_until is needed before the checks that follow.
    ASSERT_TRUE(control().wait_views(1, 5000));
    EXPECT_EQ(made.calls, 1);
    EXPECT_EQ(made.thread, GetCurrentThreadId());
    const ComPtr<ICoreWebView2Controller> controller = made.value;

    ComPtr<ICoreWebView2> view;
    ASSERT_EQ(controller->get_CoreWebView2(&view), S_OK);
    std::optional<std::string> result;
    // The lambda writes to a local by reference, so the test has to stay in this scope until the
    // result has come.
    auto done = callback<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT, LPCWSTR json) {
        result = narrow(json);
        return S_OK;
    });
    ASSERT_EQ(view->ExecuteScript(L"document.title", done.Get()), S_OK);
    EXPECT_FALSE(result) << "completed inside the call";
    ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
    // A script's result arrives as JSON text, so having no value is the four letters null and not
    // an empty string.
    EXPECT_EQ(*result, "null");
    EXPECT_EQ(control().executed(0), std::vector<std::string>{"document.title"});
    // The mini shell was never given this controller, so the test closes it itself.
    EXPECT_EQ(controller->Close(), S_OK);
}

// The reference for the order of a start followed by one load. The view's log is checked with
// in_order, which tolerates other entries, while the events the shell heard must match exactly.
TEST_F(StandIn, StartUpAndLoadAreLoggedInOrder) {
    ASSERT_TRUE(shell->start());
    shell->answers[page] = {200, "OK", "Content-Type: text/html", "<!doctype html>"};
    // start() has only recorded a Navigate; the document loads when the test calls load. That is
    // why exactly one set of five events is expected below, and why navigations holds one entry
    // although the page was asked for and then loaded. The null argument means the answer itself
    // is not wanted.
    ASSERT_TRUE(control().load(0, page, nullptr));

    const View view = control().view(0);
    EXPECT_EQ(view.parent, shell->window);
    EXPECT_EQ(view.bounds.right, 520);
    EXPECT_EQ(view.bounds.bottom, 680);
    EXPECT_TRUE(view.visible);
    using Settings = std::vector<std::pair<std::string, int>>;
    // Compares order as well as values, because each settings call is appended as it is made.
    EXPECT_EQ(view.settings,
              (Settings{{"AreDevToolsEnabled", 0}, {"AreBrowserAcceleratorKeysEnabled", 0}}));
    EXPECT_EQ(view.scripts, std::vector<std::string>{MiniShell::script});
    // The 0 is COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL: the filter takes requests of every kind
    // under that address. The Settings alias is reused only for its pair type.
    EXPECT_EQ(view.filters, (Settings{{"http://vorn.localhost/*", 0}}));
    EXPECT_EQ(view.navigations, std::vector<std::string>{page});
    EXPECT_TRUE(in_order(
        view.log,
        {"CreateCoreWebView2Controller", "CreateCoreWebView2Controller.completed",
         "AddScriptToExecuteOnDocumentCreated", "AddScriptToExecuteOnDocumentCreated.completed",
         "Navigate " + page, "NavigationStarting " + page, "WebResourceRequested " + page,
         "SourceChanged " + page, "ContentLoading " + page, "ScriptRun 1", "HistoryChanged",
         "DOMContentLoaded " + page, "NavigationCompleted " + page}))
        << log_text(view.log);
    // The handlers hear them in the runtime's order, each of the one navigation.
    EXPECT_EQ(shell->events,
              (std::vector<std::string>{"SourceChanged 1", "ContentLoading 1", "HistoryChanged",
                                        "DOMContentLoaded 1", "NavigationCompleted 1 0"}));
    for (DWORD thread : shell->handler_threads) EXPECT_EQ(thread, GetCurrentThreadId());

    LPWSTR source = nullptr;
    ASSERT_EQ(shell->view->get_Source(&source), S_OK);
    EXPECT_EQ(take(source), page);
}

TEST_F(StandIn, ScriptRunsOnlyInDocumentsAfterItsRegistrationCompleted) {
    ASSERT_TRUE(shell->start());
    // With no handler there is nothing to call back, but the completion still takes place later
    // and is logged. Script 1 is the one start() registered.
    ASSERT_EQ(shell->view->AddScriptToExecuteOnDocumentCreated(L"second()", nullptr), S_OK);
    // Driven from the UI thread before the second registration's completion has come.
    ASSERT_TRUE(control().load(0, page, nullptr));
    // Pumping here lets the second registration complete. Requiring the name twice skips the
    // completion that belongs to start().
    ASSERT_TRUE(pump_until([&] {
        return in_order(control().view(0).log, {"AddScriptToExecuteOnDocumentCreated.completed",
                                                "AddScriptToExecuteOnDocumentCreated.completed"});
    }));
    ASSERT_TRUE(control().load(0, page, nullptr));
    const auto log = control().view(0).log;
    // Two documents were loaded. Script 1 was registered before both and runs twice; script 2
    // completed between them and runs once.
    EXPECT_EQ(std::count(log.begin(), log.end(), "ScriptRun 1"), 2) << log_text(log);
    EXPECT_EQ(std::count(log.begin(), log.end(), "ScriptRun 2"), 1) << log_text(log);
    // The count alone would also hold if script 2 had run in the first document. This places its
    // run after that document's NavigationCompleted.
    EXPECT_TRUE(in_order(log, {"NavigationCompleted " + page, "ScriptRun 2"})) << log_text(log);
}

TEST_F(StandIn, NavigationTheShellCancelsGoesNoFurther) {
    ASSERT_TRUE(shell->start());
    const std::string foreign = "https://evil.example/";
    // The mini shell cancels addresses outside its own origin in NavigationStarting, so load
    // returns false and no later event of the navigation is raised.
    EXPECT_FALSE(control().load(0, foreign, nullptr));
    const auto log = control().view(0).log;
    EXPECT_TRUE(in_order(log, {"NavigationStarting " + foreign})) << log_text(log);
    EXPECT_FALSE(in_order(log, {"NavigationCompleted " + foreign})) << log_text(log);
    LPWSTR source = nullptr;
    ASSERT_EQ(shell->view->get_Source(&source), S_OK);
    // The source is still the initial blank document: neither the Navigate in start() nor the
    // cancelled load has changed it.
    EXPECT_EQ(take(source), "about:blank");
}

// Sends answers through the shell and compares status, reason, headers and body with what was put
// in. The cases cover a document, an empty body, a large binary body and an address the shell has
// no answer for.
TEST_F(StandIn, AnswersComeBackExactly) {
    ASSERT_TRUE(shell->start());
    std::string binary;
    // The pattern repeats every 251 bytes, which does not divide the usual buffer sizes. A block
    // of 4096 bytes shifts it by 80 (4096 = 16 * 251 + 80), so a lost, repeated or swapped block
    // changes the comparison. A copy that stopped at the first NUL would be empty.
    for (int i = 0; i < 200000; ++i) binary.push_back(static_cast<char>(i % 251));  // NULs too
    struct Case {
        std::string uri;
        bool document;
        Answer answer;
    };
    const std::string csp = "default-src 'self'; img-src data:";
    const std::vector<Case> cases = {
        {page,
         true,
         {200, "OK", "Content-Type: text/html\r\nContent-Security-Policy: " + csp, "<p>"}},
        {"http://vorn.localhost/empty.js", false, {200, "OK", "Content-Type: text/javascript", ""}},
        {"http://vorn.localhost/blob.bin",
         false,
         {200, "OK", "Content-Type: application/octet-stream\r\nX-Size: 200000", binary}},
        {"http://vorn.localhost/gone", false, {404, "Not Found", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        // The 404 case is deliberately not registered: the status and reason it expects are what
        // the mini shell answers for an address it does not know.
        if (c.answer.status == 200) shell->answers[c.uri] = c.answer;
        std::optional<Response> got;
        if (c.document) {
            ASSERT_TRUE(control().load(0, c.uri, &got));
        } else {
            got = control().request(0, c.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->status, c.answer.status);
        EXPECT_EQ(got->reason, c.answer.reason);
        EXPECT_EQ(got->body.size(), c.answer.body.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 bytes. The size
        // check before it already tells a short body from a wrong one.
        EXPECT_TRUE(got->body == c.answer.body);
        std::vector<std::pair<std::string, std::string>> headers;
        std::size_t start = 0;
        // Splits the header text into the pairs expected back. For "A: 1\r\nB: 2" (10 characters)
        // the first line ends at 4 and start becomes 6; no further break is found, so the end is
        // 10 and start becomes 12, which ends the loop. Empty text gives no pairs.
        while (start < c.answer.headers.size()) {
            const auto end =
                std::min(c.answer.headers.find("\r\n", start), c.answer.headers.size());
            const std::string line = c.answer.headers.substr(start, end - start);
            // Splits at the first colon only and skips the colon and the space after it. The
            // policy value contains another colon, in "data:", which has to stay in the value.
            headers.emplace_back(line.substr(0, line.find(':')), line.substr(line.find(':') + 2));
            start = end + 2;
        }
        // Each answer of the mini shell is expected to carry this header last, the 404 without
        // headers of its own included.
        headers.emplace_back("Access-Control-Allow-Origin", "http://vorn.localhost");
        EXPECT_EQ(got->headers, headers);
    }
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Reads from the iterator's current position to its end and leaves it there, so a second call on
// the same iterator would return nothing.
HeaderList read_all(ICoreWebView2HttpHeadersCollectionIterator* headers) {
    HeaderList seen;
    BOOL more = FALSE;
    // Asked before the first read because an empty collection has no current header. After that,
    // MoveNext says whether another one follows.
    headers->get_HasCurrentHeader(&more);
    while (more) {
        LPWSTR name = nullptr, value = nullptr;
        headers->GetCurrentHeader(&name, &value);
        seen.emplace_back(take(name), take(value));
        headers->MoveNext(&more);
    }
    return seen;
}

TEST_F(StandIn, ResponseHeadersReadBackAsGiven) {
    ASSERT_TRUE(shell->start());
    ComPtr<ICoreWebView2WebResourceResponse> response;
    // The header block has no line break after its last line, and the null stream means a response
    // without a body. The two cookie headers differ only in case, to show that duplicates are kept
    // and not merged.
    ASSERT_EQ(shell->environment->CreateWebResourceResponse(
                  nullptr, 204, L"No Content",
                  L"Content-Type: text/plain\r\nSet-Cookie: a=1\r\nset-cookie: b=2", &response),
              S_OK);
    ComPtr<ICoreWebView2HttpResponseHeaders> headers;
    ASSERT_EQ(response->get_Headers(&headers), S_OK);
    ASSERT_EQ(headers->AppendHeader(L"X-Late", L"yes"), S_OK);

    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> all;
    ASSERT_EQ(headers->GetIterator(&all), S_OK);
    EXPECT_EQ(read_all(all.Get()), (HeaderList{{"Content-Type", "text/plain"},
                                               {"Set-Cookie", "a=1"},
                                               {"set-cookie", "b=2"},
                                               {"X-Late", "yes"}}));
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> cookies;
    // Names are matched without regard to case, but each header comes back in the spelling it was
    // given, and both duplicates are returned in order.
    ASSERT_EQ(headers->GetHeaders(L"SET-COOKIE", &cookies), S_OK);
    EXPECT_EQ(read_all(cookies.Get()), (HeaderList{{"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}}));
    LPWSTR value = nullptr;
    ASSERT_EQ(headers->GetHeader(L"content-type", &value), S_OK);
    EXPECT_EQ(take(value), "text/plain");
    // A missing header is an error here, not an empty value. Contains, below, succeeds and answers
    // through its out parameter.
    EXPECT_TRUE(FAILED(headers->GetHeader(L"X-Missing", &value)));
    // Starts as TRUE so that the check fails if the call succeeds without writing its answer.
    BOOL contains = TRUE;
    ASSERT_EQ(headers->Contains(L"x-missing", &contains), S_OK);
    EXPECT_FALSE(contains);
}

TEST_F(StandIn, DeferredAnswerIsWaitedFor) {
    ASSERT_TRUE(shell->start());
    shell->defer_answers = true;
    shell->answers[page] = {200, "OK", "Content-Type: text/html", "<p>later</p>"};
    std::optional<Response> document;
    // The load runs on the very thread that has to produce the deferred answer, so it must pump
    // messages while it waits. It returns only after the answer has come and the navigation has
    // completed.
    ASSERT_TRUE(control().load(0, page, &document));
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->body, "<p>later</p>");
    const auto log = control().view(0).log;
    EXPECT_TRUE(in_order(log, {"WebResourceRequested " + page, "NavigationCompleted " + page}))
        << log_text(log);
}

TEST_F(StandIn, FiltersMatchAsTheRuntimeDoes) {
    ASSERT_TRUE(shell->start());
    // The filter from start() would match the vorn.localhost rows by itself and hide what each
    // row's own filter does.
    ASSERT_EQ(shell->view->RemoveWebResourceRequestedFilter(L"http://vorn.localhost/*",
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
              S_OK);
    struct Case {
        const wchar_t* filter;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT filter_context;
        std::string uri;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        bool matched;
    };
    constexpr auto all = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    constexpr auto script = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
    constexpr auto image = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
    // A star matches any run of characters, slashes and query included, and a question mark
    // exactly one. The slash after the host is literal, so neither vorn.localhost.evil nor the
    // bare host matches. The kind of request has to fit too: *.js for scripts does not take an
    // image request with the same address.
    const std::vector<Case> cases = {
        {L"http://vorn.localhost/*", all, "http://vorn.localhost/a/b.js?x=1", script, true},
        {L"http://vorn.localhost/*", all, "http://vorn.localhost.evil/", script, false},
        {L"http://vorn.localhost/*", all, "http://vorn.localhost", script, false},
        {L"http://vorn.localhost/*/x", all, "http://vorn.localhost/a/b/x", image, true},
        {L"*.js", script, "http://vorn.localhost/main.js", script, true},
        {L"*.js", script, "http://vorn.localhost/main.js", image, false},
        {L"http://vorn.localhost/?.png", image, "http://vorn.localhost/a.png", image, true},
        {L"http://vorn.localhost/?.png", image, "http://vorn.localhost/ab.png", image, false},
        {L"*", all, "https://elsewhere.example/", image, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.filter) + " " + c.uri);
        ASSERT_EQ(shell->view->AddWebResourceRequestedFilter(c.filter, c.filter_context), S_OK);
        // An answer of any status counts as a match, since the shell is asked only when a filter
        // matched. No page has to be registered for these addresses.
        EXPECT_EQ(control().request(0, c.uri, c.context).has_value(), c.matched);
        // Removed with the same pattern and context it was added with, so that the next row is
        // tested with its own filter alone.
        ASSERT_EQ(shell->view->RemoveWebResourceRequestedFilter(c.filter, c.filter_context), S_OK);
    }
}

TEST_F(StandIn, UnmodeledCallsAreCountedByName) {
    ASSERT_TRUE(shell->start());
    EXPECT_EQ(shell->view->GoBack(), E_NOTIMPL);
    EXPECT_EQ(shell->controller->put_ZoomFactor(2.0), E_NOTIMPL);
    ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(shell->view->get_Settings(&settings), S_OK);
    ComPtr<ICoreWebView2Settings2> settings2;
    ASSERT_EQ(settings.As(&settings2), S_OK);
    EXPECT_EQ(settings2->put_UserAgent(L"x"), E_NOTIMPL);
    // Names are recorded in call order, and each names the interface that declares the method:
    // put_UserAgent is counted under ICoreWebView2Settings2, not under the base interface.
    // TearDown compares the list.
    expected_unexpected = {"ICoreWebView2::GoBack", "ICoreWebView2Controller::put_ZoomFactor",
                           "ICoreWebView2Settings2::put_UserAgent"};

    // What the stand-in models answers a query; anything newer is absent, as in an older
    // runtime.
    const auto answers = [](IUnknown* object, REFIID iid) {
        // Takes over the reference a successful query hands out and releases it when the lambda
        // returns, so the queries leave no object alive. Holding another interface as IUnknown
        // works because every COM interface begins with it.
        ComPtr<IUnknown> got;
        return object->QueryInterface(iid, reinterpret_cast<void**>(got.GetAddressOf()));
    };
    EXPECT_EQ(answers(shell->view.Get(), __uuidof(ICoreWebView2_4)), S_OK);
    EXPECT_EQ(answers(shell->view.Get(), __uuidof(ICoreWebView2_5)), E_NOINTERFACE);
    EXPECT_EQ(answers(settings.Get(), __uuidof(ICoreWebView2Settings6)), S_OK);
    EXPECT_EQ(answers(settings.Get(), __uuidof(ICoreWebView2Settings7)), E_NOINTERFACE);
    EXPECT_EQ(answers(shell->environment.Get(), __uuidof(ICoreWebView2Environment5)), S_OK);
    EXPECT_EQ(answers(shell->environment.Get(), __uuidof(ICoreWebView2Environment6)),
              E_NOINTERFACE);
    // The view and its controller are separate COM objects: one cannot be queried from the other,
    // only reached through get_CoreWebView2. None of these refused queries is recorded as an
    // unexpected call.
    EXPECT_EQ(answers(shell->view.Get(), __uuidof(ICoreWebView2Controller)), E_NOINTERFACE);
}

TEST_F(StandIn, CallsOffTheUiThreadAreRefused) {
    ASSERT_TRUE(shell->start());
    HRESULT result = S_OK;
    // A plain pointer, so the other thread calls the object directly and takes no reference.
    // shell->view keeps it alive until the thread is joined.
    ICoreWebView2* view = shell->view.Get();
    std::thread([&] { result = view->Navigate(L"http://vorn.localhost/other.html"); }).join();
    EXPECT_EQ(result, RPC_E_WRONG_THREAD);
    // The refused call left no navigation behind; the one entry is from start().
    EXPECT_EQ(control().view(0).navigations, std::vector<std::string>{page});
    expected_unexpected = {"ICoreWebView2::Navigate called off the UI thread"};
}

// Here a second thread drives the control while the test's thread plays the UI thread. Each
// control call runs its step there and blocks until it is done, so the driver advances only as
// long as the test's thread pumps.
TEST_F(StandIn, ControlWorksFromAnotherThreadWhileTheUiThreadPumps) {
    ASSERT_TRUE(shell->start());
    shell->answers[page] = {200, "OK", "Content-Type: text/html", "<p>"};
    // The second name contains the two UTF-8 bytes of a u with umlaut, which have to survive the
    // conversion to UTF-16 for the shell and back.
    const std::vector<std::string> files = {"C:\\drop\\a b.txt", "C:\\drop\\\xc3\xbc.txt"};
    // The driver only stores its results; they are checked on the test's thread after the join,
    // when nobody writes to them any more.
    struct Results {
        bool loaded = false;
        std::optional<Response> document;
        bool replied = false;
        bool new_window = false, frame = false, download = false;
        int permission = 0;
    } got;
    std::atomic<bool> finished{false};
    std::thread driver([&] {
        got.loaded = control().load(0, page, &got.document);
        control().post(0, page, "hello", files);
        // The shell answers the message with a post of its own, which may come after post has
        // returned, so the reply is waited for.
        got.replied = control().wait_posted(0, 1, 5000);
        got.new_window = control().new_window(0, "https://elsewhere.example/");
        got.frame = control().frame_navigation(0, "https://frame.example/");
        got.download = control().download(0, "http://vorn.localhost/file.zip");
        got.permission = control().permission(0, page, COREWEBVIEW2_PERMISSION_KIND_CAMERA);
        finished = true;
    });
    const bool done = pump_until([&] { return finished.load(); }, 30000);
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    driver.join();
    ASSERT_TRUE(done);

    EXPECT_TRUE(got.loaded);
    ASSERT_TRUE(got.document.has_value());
    EXPECT_EQ(got.document->body, "<p>");
    ASSERT_EQ(shell->messages.size(), 1u);
    const Message& message = shell->messages[0];
    EXPECT_EQ(message.source, page);
    EXPECT_EQ(message.text, "hello");
    // The JSON form of a string message keeps its quotation marks, while the text form above has
    // none.
    EXPECT_EQ(message.json, "\"hello\"");
    EXPECT_EQ(message.files, files);
    EXPECT_EQ(message.thread, GetCurrentThreadId());
    EXPECT_TRUE(got.replied);
    EXPECT_EQ(control().posted(0), std::vector<std::string>{"{\"reply\":1}"});
    EXPECT_TRUE(got.new_window);
    EXPECT_TRUE(got.frame);
    EXPECT_TRUE(got.download);
    EXPECT_EQ(got.permission, COREWEBVIEW2_PERMISSION_STATE_DENY);
    for (DWORD thread : shell->handler_threads) EXPECT_EQ(thread, GetCurrentThreadId());
}

// After Close the COM objects live on for as long as the shell holds them, but their methods
// answer with an error. The record stays readable through the control, and a load of the closed
// view returns false.
TEST_F(StandIn, CloseLetsGoOfHandlersAndRefusesLaterCalls) {
    ASSERT_TRUE(shell->start());
    ASSERT_EQ(shell->controller->Close(), S_OK);
    // The shell still holds the view and the controller, but no handler of the view's is held
    // now: only the environment's two.
    EXPECT_TRUE(pump_until([] { return live_callbacks == 2; })) << live_callbacks;
    EXPECT_EQ(shell->view->Navigate(L"http://vorn.localhost/"),
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    BOOL visible = FALSE;
    EXPECT_EQ(shell->controller->get_IsVisible(&visible), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_TRUE(control().view(0).closed);
    EXPECT_FALSE(control().load(0, page, nullptr));
}

TEST_F(StandIn, WithoutARuntimeTheLoaderAnswersAtOnce) {
    LPWSTR version = nullptr;
    ASSERT_EQ(loader().version(nullptr, &version), S_OK);
    EXPECT_FALSE(take(version).empty());

    control().set_runtime_installed(false);
    // A non-null marker that is never dereferenced. It shows that the failing call itself sets the
    // out parameter to null.
    version = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(loader().version(nullptr, &version), not_installed);
    EXPECT_EQ(version, nullptr);
    int calls = 0;
    auto created = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT, ICoreWebView2Environment*) {
            ++calls;
            return S_OK;
        });
    EXPECT_EQ(loader().create(nullptr, L"C:\\vorn\\WebView2", nullptr, created.Get()),
              not_installed);
    // Gives a completion that was queued by mistake the chance to run before the count is checked.
    drain_messages();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(control().environment().made);
}

TEST_F(StandIn, EnvironmentNeedsASingleThreadedApartment) {
    struct Case {
        const char* name;
        // Three situations matter to the loader: no COM, the wrong apartment, and the
        // single-threaded apartment the fixture already has. Only the first two are refused and
        // listed.
        std::optional<DWORD> apartment;  // none: COM not initialised on the thread
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {"no COM", std::nullopt, CO_E_NOTINITIALIZED},
        {"multithreaded", COINIT_MULTITHREADED, RPC_E_CHANGED_MODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        auto created = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [&](HRESULT, ICoreWebView2Environment*) {
                ++calls;
                return S_OK;
            });
        HRESULT result = S_OK;
        // An apartment belongs to a thread and the test's own is already single-threaded, so each
        // case gets a fresh one. Joining at once means result and calls are read only after the
        // thread has ended.
        std::thread([&] {
            if (c.apartment) CoInitializeEx(nullptr, *c.apartment);
            result = loader().create(nullptr, nullptr, nullptr, created.Get());
            if (c.apartment) CoUninitialize();
        }).join();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(calls, 0);
    }
}

TEST_F(StandIn, ADownloadEndsTheNavigationAndTheDocumentShownStays) {
    ASSERT_TRUE(shell->start());
    shell->answers[page] = {200, "OK", "Content-Type: text/html", "<p>"};
    ASSERT_TRUE(control().load(0, page, nullptr));
    // Drops the five events of the page's load, so that the exact comparison below sees the
    // download alone.
    shell->events.clear();
    const std::string file = "http://vorn.localhost/file.zip";
    shell->answers[file] = {200, "OK", "Content-Type: application/zip", "PK"};
    EXPECT_TRUE(control().download(0, file)) << "the mini shell cancels every download";
    // NavigationCompleted is logged with the address of the document shown, which is still the
    // page, although the navigation that failed was for the file. The other entries carry the
    // file's address.
    const auto log = control().view(0).log;
    EXPECT_TRUE(in_order(log, {"NavigationStarting " + file, "WebResourceRequested " + file,
                               "NavigationCompleted " + page, "DownloadStarting " + file}))
        << log_text(log);
    EXPECT_EQ(shell->events, (std::vector<std::string>{"NavigationCompleted 0 9"}))
        << "no new document, and the navigation failed as aborted";
    LPWSTR source = nullptr;
    ASSERT_EQ(shell->view->get_Source(&source), S_OK);
    EXPECT_EQ(take(source), page);
}

TEST_F(StandIn, TheResponseContentIsReadAfterTheHandlerHasReturned) {
    ASSERT_TRUE(shell->start());
    shell->answers[page] = {200, "OK", "Content-Type: text/html", "<p>early"};
    // This part is written to the content only after the response has been handed over. The full
    // body below therefore shows that the stream is read later and not at the moment the response
    // is set.
    shell->written_after_response = " and late</p>";
    std::optional<Response> document;
    ASSERT_TRUE(control().load(0, page, &document));
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->body, "<p>early and late</p>");
}

TEST_F(StandIn, AMessageThatIsNoStringHasNoText) {
    ASSERT_TRUE(shell->start());
    // Both posts return after the shell's message handler has run, so the two messages can be
    // checked without pumping.
    control().post_value(0, page, R"({"cmd":"x"})");
    control().post(0, page, "text");
    ASSERT_EQ(shell->messages.size(), 2u);
    // For a value that is not a string the text getter fails and the text stays empty, but the
    // JSON is still delivered unchanged. A shell has to look at the result before it uses the
    // text.
    EXPECT_EQ(shell->messages[0].text_result, E_INVALIDARG);
    EXPECT_EQ(shell->messages[0].text, "");
    EXPECT_EQ(shell->messages[0].json, R"({"cmd":"x"})");
    EXPECT_EQ(shell->messages[1].text_result, S_OK);
    EXPECT_EQ(shell->messages[1].text, "text");
}

TEST_F(StandIn, TextBecomesADocumentOfNoOriginLater) {
    ASSERT_TRUE(shell->start());
    shell->events.clear();
    ASSERT_EQ(shell->view->NavigateToString(L"<p>text</p>"), S_OK);
    EXPECT_TRUE(shell->events.empty()) << "loaded inside the call";
    // One complete navigation raises five events, so the fifth marks its end.
    ASSERT_TRUE(pump_until([&] { return shell->events.size() == 5; }));
    EXPECT_EQ(shell->events,
              (std::vector<std::string>{"SourceChanged 1", "ContentLoading 1", "HistoryChanged",
                                        "DOMContentLoaded 1", "NavigationCompleted 1 0"}));
    // The log keeps the length of the text and not the text itself: "<p>text</p>" has 11
    // characters. Registered scripts run in this document as well.
    EXPECT_TRUE(in_order(control().view(0).log,
                         {"NavigateToString 11", "NavigationStarting about:blank", "ScriptRun 1"}));
    LPWSTR source = nullptr;
    ASSERT_EQ(shell->view->get_Source(&source), S_OK);
    EXPECT_EQ(take(source), "about:blank");
    // Over the runtime's 2 MiB.
    const std::wstring huge(2 * 1024 * 1024 + 1, L'x');
    EXPECT_EQ(shell->view->NavigateToString(huge.c_str()), E_INVALIDARG);
}

TEST_F(StandIn, CreationFailsAfterTheCallHasReturned) {
    const HRESULT failure = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Applies to one creation only; the second environment below succeeds without anything being
    // reset.
    control().fail_next_environment(failure);
    Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>
        environment;
    ASSERT_EQ(loader().create(nullptr, L"C:\\vorn\\WebView2", nullptr, environment.handler.Get()),
              S_OK);
    ASSERT_TRUE(pump_until([&] { return environment.calls == 1; }));
    EXPECT_EQ(environment.value, nullptr);
    EXPECT_FALSE(control().environment().made);

    // The next one works, and then its first controller fails the same way.
    Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>
        again;
    ASSERT_EQ(loader().create(nullptr, L"C:\\vorn\\WebView2", nullptr, again.handler.Get()), S_OK);
    ASSERT_TRUE(pump_until([&] { return again.calls == 1; }));
    ASSERT_NE(again.value, nullptr);
    // The failed attempt is not counted, so the second call makes environment number one. A failed
    // controller likewise adds no view.
    EXPECT_EQ(control().environment().count, 1);
    control().fail_next_controller(E_ABORT);
    Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>
        made;
    ASSERT_EQ(again.value->CreateCoreWebView2Controller(shell->window, made.handler.Get()), S_OK);
    EXPECT_EQ(made.calls, 0) << "failed inside the call";
    ASSERT_TRUE(pump_until([&] { return made.calls == 1; }));
    EXPECT_EQ(made.value, nullptr);
    EXPECT_EQ(control().view_count(), 0);
}

TEST_F(StandIn, ARendererThatFailsTellsItsViewAndTheViewReloads) {
    ASSERT_TRUE(shell->start());
    ASSERT_TRUE(control().load(0, page, nullptr));
    shell->events.clear();
    for (int kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                     COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE})
        control().process_failed(0, kind);
    // The number after each event is the failure kind, 1 for an exited renderer and 2 for an
    // unresponsive one. Nothing is pumped first because process_failed returns once the handlers
    // have run.
    EXPECT_EQ(shell->events, (std::vector<std::string>{"ProcessFailed 1", "ProcessFailed 2"}));
    ASSERT_EQ(shell->view->Reload(), S_OK);
    EXPECT_TRUE(in_order(control().view(0).log, {"ProcessFailed 2", "Reload"}));
    // The view goes on: it loads again and its controller answers.
    ASSERT_TRUE(control().load(0, page, nullptr));
    BOOL visible = FALSE;
    EXPECT_EQ(shell->controller->get_IsVisible(&visible), S_OK);
}

TEST_F(StandIn, ABrowserThatFailsClosesEveryViewThenTellsTheEnvironment) {
    ASSERT_TRUE(shell->start());
    Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>
        second;
    // Made by the same environment, so both views share one browser process and one failure
    // reaches both.
    ASSERT_EQ(shell->environment->CreateCoreWebView2Controller(shell->window, second.handler.Get()),
              S_OK);
    ASSERT_TRUE(control().wait_views(2, 5000));
    ComPtr<ICoreWebView2> second_view;
    ASSERT_EQ(second.value->get_CoreWebView2(&second_view), S_OK);
    shell->events.clear();

    // The failure is reported on the second view, yet the event expected next is heard through the
    // first. That shows it reaches every view of the environment and not just the one named.
    control().process_failed(1, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    // The mini shell listens on the first view only; both views are closed now.
    EXPECT_EQ(shell->events, (std::vector<std::string>{"ProcessFailed 0"}));
    EXPECT_TRUE(in_order(control().view(1).log, {"ProcessFailed 0"}));
    // The environment's own event is not part of the step above; it comes later through the
    // message queue, so it has to be pumped for.
    ASSERT_TRUE(pump_until([&] { return shell->events.size() == 2; }));
    // The 1 is the exit kind for a failed browser; a browser that ends with its last view reports
    // 0.
    EXPECT_EQ(shell->events[1], "BrowserProcessExited 1");
    EXPECT_EQ(shell->view->Navigate(L"http://vorn.localhost/"),
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    BOOL visible = FALSE;
    EXPECT_EQ(second.value->get_IsVisible(&visible), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_FALSE(control().load(0, page, nullptr));
    // Closing them now is allowed, and ends no second browser.
    EXPECT_EQ(second.value->Close(), S_OK);
    EXPECT_EQ(shell->controller->Close(), S_OK);
    // A second exit event would be waiting in the queue by now. Dispatching it first gives the
    // unchanged count of 2 its meaning.
    drain_messages();
    EXPECT_EQ(shell->events.size(), 2u);
}

TEST_F(StandIn, TheBrowserEndsNormallyWithTheLastViewOfItsEnvironment) {
    ASSERT_TRUE(shell->start());
    shell->events.clear();
    ASSERT_EQ(shell->controller->Close(), S_OK);
    EXPECT_TRUE(shell->events.empty()) << "told inside Close";
    // The exit event follows Close through the message queue, so a shell that waits for the
    // browser to end has to keep pumping after it has closed its last view.
    ASSERT_TRUE(pump_until([&] { return !shell->events.empty(); }));
    EXPECT_EQ(shell->events, std::vector<std::string>{"BrowserProcessExited 0"});
}

TEST_F(StandIn, ANewerRuntimeIsAnnouncedAndRunsInTheNextEnvironment) {
    ASSERT_TRUE(shell->start());
    LPWSTR version = nullptr;
    ASSERT_EQ(shell->environment->get_BrowserVersionString(&version), S_OK);
    const std::string old_version = take(version);
    shell->events.clear();
    // Existing environments hear of the new version before this returns but go on running the old
    // one. Only the loader's answer and environments made afterwards change.
    control().new_browser_version("131.0.2903.40");
    EXPECT_EQ(shell->events, std::vector<std::string>{"NewBrowserVersionAvailable"});
    ASSERT_EQ(shell->environment->get_BrowserVersionString(&version), S_OK);
    EXPECT_EQ(take(version), old_version) << "an environment keeps the runtime it started with";
    ASSERT_EQ(loader().version(nullptr, &version), S_OK);
    EXPECT_EQ(take(version), "131.0.2903.40");

    Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>
        renewed;
    ASSERT_EQ(loader().create(nullptr, L"C:\\vorn\\WebView2", nullptr, renewed.handler.Get()),
              S_OK);
    ASSERT_TRUE(pump_until([&] { return renewed.calls == 1; }));
    ASSERT_EQ(renewed.value->get_BrowserVersionString(&version), S_OK);
    EXPECT_EQ(take(version), "131.0.2903.40");
    // One environment from start() and the one just made. The record describes the latest, which
    // is why it shows the new version.
    EXPECT_EQ(control().environment().count, 2);
    EXPECT_EQ(control().environment().browser_version, "131.0.2903.40");
}

// A program that takes no control (the app itself, started by a test) ends at its first call
// that the stand-in does not model, saying which: nobody else would read it.
TEST(StandInUndriven, AnUnmodeledCallEndsTheProgramWithItsName) {
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    // Keeps the trailing backslash, so file names can be appended directly. The probe is expected
    // beside this test program.
    const std::wstring folder = self.substr(0, self.find_last_of(L'\\') + 1);
    const std::wstring probe = folder + L"standin_undriven_probe.exe";
    const std::wstring output = folder + L"standin_undriven_probe.txt";
    // The TRUE makes the handle inheritable; without it the child could not write to the file
    // through its standard handles.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write to its command line, so it needs a buffer of its own that can be
    // changed. The quotation marks keep a path with spaces together as one argument.
    std::wstring line = L"\"" + probe + L"\"";
    const BOOL started = CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &child);
    // The child has its own inherited handle by now, so this copy is closed whether or not the
    // start succeeded.
    CloseHandle(file);
    ASSERT_TRUE(started) << GetLastError();
    const DWORD waited = WaitForSingleObject(child.hProcess, 60000);
    // A probe that hangs is ended so that it does not outlive the test. The time-out itself is
    // reported further down, after the process handles have been closed.
    if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(code, unexpected_exit_code);
    std::string text;
    HANDLE read = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(read, INVALID_HANDLE_VALUE);
    char buffer[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so the count has to be checked as
    // well as the result.
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(read);
    // Standard error in text mode writes a line end as two characters. Dropping the carriage
    // returns lets the expected text use a plain line feed.
    std::erase(text, '\r');
    // The whole output is compared, so the probe may print nothing besides this one line.
    EXPECT_EQ(text,
              "the stand-in WebView2 runtime does not model "
              "ICoreWebView2Environment2::CreateWebResourceRequest\n");
}

}  // namespace
}  // namespace vorn::test::webview2
