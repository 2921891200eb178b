// The browser host against a real HTTP client on loopback: the page, the bridge, the
// event stream, and the refusals.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app_config/app_config.hpp"
#include "shell/async_runtime.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_script.hpp"
#include "shell/browser_host.hpp"
#include "../platform/browser_host_client.hpp"
#include "shell_test_support.hpp"

using namespace halvex;
using namespace halvex::shell;
using halvex::shell::testing::pump_until;

namespace {

// Each test gets a fresh host and its main window. The dispatcher records each command, and the
// label of the window it came from, under the mutex. It then answers: echo returns its arguments,
// later replies from a runtime worker, throws throws, and anything else is not found.
class BrowserHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ShellHandlers handlers;
        handlers.dispatcher = [this](const std::string& cmd, const nlohmann::json& args,
                                     const shell::InvokeContext& ctx, shell::ReplyFn reply) {
            {
                std::lock_guard lock(mutex);
                calls.push_back(cmd);
                // A call with no window is recorded with an empty label.
                last_window = ctx.window ? ctx.window->label() : "";
            }
            if (cmd == "echo") reply({true, args.dump()});
            else if (cmd == "later")
                ctx.app->runtime().spawn([reply] { reply({true, "\"from a worker\""}); });
            else if (cmd == "throws") throw std::runtime_error("body failed");
            else reply({false, "Command " + cmd + " not found"});
        };
        app = std::make_unique<BrowserApp>(app_config::build_app_context(app_config::PAGE_ASSETS), handlers);
        std::string error;
        ASSERT_NE(app->build_window(app_config::MainWindowConfig{}, error), nullptr) << error;
        base = "http://127.0.0.1:" + std::to_string(app->port());
    }

    // Runs an HTTP exchange on another thread while this (main) thread runs the loop.
    template <typename F>
    auto exchange(F f) {
        // The client call runs on its own thread while pump_until runs the host's loop here until
        // the future is ready.
        auto future = std::async(std::launch::async, f);
        EXPECT_TRUE(pump_until(*app, [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return future.get();
    }

    // A client that waits as long as a slowed-down host (a sanitizer, a loaded machine) needs:
    // these tests check what is answered, not how fast.
    httplib::Client client() const {
        httplib::Client c(base);
        c.set_connection_timeout(60, 0);
        c.set_read_timeout(60, 0);
        return c;
    }

    // The lambda holds body and headers by reference. exchange returns only once the future is
    // ready, so both outlive it.
    httplib::Result post(const std::string& body, httplib::Headers headers) {
        return exchange([&] { return client().Post("/__shell/invoke", headers, body, "application/json"); });
    }

    httplib::Headers token_header() { return {{"X-Halvex-Token", app->token()}}; }

    // Returns a copy taken under the mutex the dispatcher writes under.
    std::vector<std::string> dispatched() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::string last_window;
    std::unique_ptr<BrowserApp> app;
    std::string base;
};

}  // namespace

TEST_F(BrowserHostTest, ListensOnLoopbackWithARandomPortAndToken) {
    EXPECT_GT(app->port(), 0);
    EXPECT_EQ(app->token().size(), 64u);
    // The token rides in the URL fragment, which a browser does not send to the server.
    EXPECT_EQ(app->dashboard_url(), "http://127.0.0.1:" + std::to_string(app->port()) + "/#token=" + app->token());
    BrowserApp other(app_config::build_app_context(app_config::PAGE_ASSETS), {});
    EXPECT_NE(other.token(), app->token());
    EXPECT_NE(other.port(), app->port());
}

TEST_F(BrowserHostTest, InvokeReachesTheDispatcherWithNameArgumentsAndWindow) {
    auto res = post(R"({"cmd":"echo","args":{"rateMs":500,"rate_ms":500}})", token_header());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The arguments come back untouched, both spellings of the key included, and the call is tied
    // to the window labelled main.
    EXPECT_EQ(res->body, R"({"ok":{"rateMs":500,"rate_ms":500}})");
    EXPECT_EQ(dispatched(), std::vector<std::string>{"echo"});
    EXPECT_EQ(last_window, "main");

    res = post(R"({"cmd":"no_such_command"})", token_header());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"err":"Command no_such_command not found"})");

    res = post(R"({"cmd":"later"})", token_header());
    ASSERT_TRUE(res);
    // A reply made on a worker thread still becomes this call's answer.
    EXPECT_EQ(res->body, R"({"ok":"from a worker"})");

    res = post(R"({"cmd":"throws"})", token_header());
    ASSERT_TRUE(res);
    // An exception thrown in the dispatcher becomes an err answer holding its message.
    EXPECT_EQ(res->body, R"({"err":"body failed"})");
}

TEST_F(BrowserHostTest, RefusesMissingOrWrongTokenAndForeignOriginOrHost) {
    const std::string body = R"({"cmd":"echo"})";
    std::string altered = app->token();
    // Flipping the first character between 0 and 1 gives a token of the right length that differs
    // in one place, while app->token() + "0" is one character too long.
    altered[0] = altered[0] == '0' ? '1' : '0';
    // Each of these is refused with 403: no token, an empty or wrong one, a foreign Origin, the
    // host's address with another port, a foreign Host, or a Host without the port.
    std::vector<httplib::Headers> refused = {
        {},
        {{"X-Halvex-Token", ""}},
        {{"X-Halvex-Token", altered}},
        {{"X-Halvex-Token", app->token() + "0"}},
        {{"X-Halvex-Token", app->token()}, {"Origin", "http://evil.example"}},
        {{"X-Halvex-Token", app->token()}, {"Origin", "http://127.0.0.1:1"}},
        {{"X-Halvex-Token", app->token()}, {"Host", "evil.example"}},
        {{"X-Halvex-Token", app->token()}, {"Host", "127.0.0.1"}},
    };
    for (const auto& headers : refused) {
        auto res = post(body, headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403);
    }
    // The page's own origin is fine.
    auto ok = post(body, {{"X-Halvex-Token", app->token()}, {"Origin", base}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // Only the one accepted echo was dispatched, so none of the refused calls reached the
    // dispatcher.
    EXPECT_EQ(dispatched(), std::vector<std::string>{"echo"});

    for (const std::string& path : {std::string("/__shell/events"), std::string("/__shell/events?token=wrong")}) {
        auto res = exchange([&] { return client().Get(path); });
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << path;
    }
    // Even the page, which needs no token, is refused under a foreign Host.
    auto foreign = exchange([&] { return client().Get("/", {{"Host", "attacker.test:80"}}); });
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
}

TEST_F(BrowserHostTest, BadMessagesAreAnsweredAndNeverDispatched) {
    // Each bad message gets its status, reason phrase and an err body carrying the parser's text;
    // one byte over the cap is 413.
    struct Case {
        std::string body;
        int status;
        std::string reason;
        std::string answer;
    } cases[] = {
        {"this is not json", 400, "Bad Request", R"({"err":"Bridge message rejected: not valid JSON"})"},
        {R"({"args":{}})", 400, "Bad Request", R"({"err":"Bridge message rejected: no command name"})"},
        {std::string(MAX_BRIDGE_MESSAGE_BYTES + 1, ' '), 413, "Content Too Large",
         R"({"err":"Bridge message rejected: larger than 1048576 bytes"})"},
    };
    for (const auto& c : cases) {
        auto res = post(c.body, token_header());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->reason, c.reason);
        EXPECT_EQ(res->body, c.answer);
    }
    // None of them reached the dispatcher.
    EXPECT_TRUE(dispatched().empty());
}

TEST_F(BrowserHostTest, ServesThePageWithItsBridgeAndTheOtherFilesUnchanged) {
    auto page = exchange([&] { return client().Get("/"); });
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    auto original = app->assets().get("/index.html");
    ASSERT_TRUE(original);
    // The served page is the stored index.html with the bridge injected. 6 is the length of
    // "<head>", so the script tag must follow it directly.
    EXPECT_EQ(page->body, BrowserApp::inject_bridge(*original));
    auto head = page->body.find("<head>");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(page->body.compare(head + 6, 8, "<script>"), 0);
    EXPECT_NE(page->body.find(browser_bridge_script()), std::string::npos);

    for (const char* path : {"/app.js", "/style.css", "/chart.umd.min.js", "/index.html"}) {
        auto res = exchange([&] { return client().Get(path); });
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // /index.html is only checked for a 200 here; the other files must be served byte for
        // byte.
        if (std::string(path) != "/index.html") {
            EXPECT_TRUE(res->body == *app->assets().get(path)) << path;
        }
    }
    auto missing = exchange([&] { return client().Get("/secret.txt"); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(BrowserHostTest, BridgeScriptGoesAtTheStartOfTheHead) {
    const std::string tag = "<script>" + browser_bridge_script() + "</script>";
    // The head tag is found case-insensitively and with attributes, and the script goes right
    // after its closing bracket. <header> is not taken for it, so the script goes after <html>,
    // and with neither tag it goes first.
    EXPECT_EQ(BrowserApp::inject_bridge("<html><HEAD lang=x><title>t</title></HEAD></html>"),
              "<html><HEAD lang=x>" + tag + "<title>t</title></HEAD></html>");
    EXPECT_EQ(BrowserApp::inject_bridge("<html><header></header></html>"), "<html>" + tag + "<header></header></html>");
    EXPECT_EQ(BrowserApp::inject_bridge("<p>bare</p>"), tag + "<p>bare</p>");
}

TEST_F(BrowserHostTest, EventsEmittedFromAnyThreadReachTheStream) {
    std::string received;  // every event block with its blank line, as the stream carried it
    test::DashboardEvents events(
        test::Dashboard{app->port(), app->token()},
        [&received](const std::string& event) {
            received += event + "\n\n";
            return event.find("second") == std::string::npos;
        },
        std::chrono::seconds(5));
    ASSERT_TRUE(events.wait_connected(std::chrono::seconds(5)));
    app->emit("telemetry-update", R"({"cpu":{"load":12.5}})");
    // The second event is emitted from a thread other than the one running the loop.
    std::thread([&] { app->emit("update-download-progress", "\"second\""); }).join();
    ASSERT_TRUE(events.wait_ended(std::chrono::seconds(10)));
    EXPECT_NE(received.find("data: {\"event\":\"telemetry-update\",\"payload\":{\"cpu\":{\"load\":12.5}}}\n\n"),
              std::string::npos)
        << received;
    EXPECT_NE(received.find("data: {\"event\":\"update-download-progress\",\"payload\":\"second\"}\n\n"),
              std::string::npos);
}

TEST_F(BrowserHostTest, CloseRequestGoesToTheWindowHandler) {
    ShellHandlers handlers;
    int close_requests = 0;
    // The handler hides the window and sets prevent_close, so close() reaches it once and the
    // window stays registered but hidden.
    handlers.window_event = [&](Window& w, WindowEvent& e) {
        if (e.kind == WindowEventKind::CloseRequested) {
            ++close_requests;
            w.hide();
            e.prevent_close = true;
        }
    };
    BrowserApp hosted(app_config::build_app_context(app_config::PAGE_ASSETS), handlers);
    std::string error;
    Window* w = hosted.build_window(app_config::MainWindowConfig{}, error);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->is_visible());
    w->show();
    EXPECT_TRUE(w->close());
    EXPECT_EQ(close_requests, 1);
    EXPECT_FALSE(w->is_visible());
    EXPECT_EQ(hosted.get_window("main"), w);
    // A second main window cannot be built while the first exists.
    EXPECT_EQ(hosted.build_window(app_config::MainWindowConfig{}, error), nullptr);
}
