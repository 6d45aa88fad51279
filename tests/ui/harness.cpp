#include "ui/harness.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/window_shell.hpp"
#include "common/task_pool.hpp"

struct PageHarness::State {
    TaskPool workers{4};
    bridge::Dispatcher dispatcher{bridge::command_table(), workers};
    std::unique_ptr<bridge::WindowShell> shell;
    std::vector<std::string> dialogs;
    bool confirm_answer = true;

    static gboolean on_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->dialogs.emplace_back(webkit_script_dialog_get_message(dialog));
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                webkit_script_dialog_confirm_set_confirmed(dialog, state->confirm_answer);
                break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                webkit_script_dialog_prompt_set_text(dialog, "");
                break;
            default:
                break;
        }
        return TRUE;
    }
};

namespace {
void iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}
}  // namespace

PageHarness::PageHarness() {
    static bool initialised = gtk_init_check(nullptr, nullptr);
    if (!initialised) throw std::runtime_error("no display: run the page tests under Xvfb");
    state_ = std::make_unique<State>();
    state_->shell = std::make_unique<bridge::WindowShell>(state_->dispatcher, bridge::WindowOptions{.fullscreen = false});
    g_signal_connect(state_->shell->view(), "script-dialog", G_CALLBACK(State::on_dialog), state_.get());
}

PageHarness::~PageHarness() {
    state_->shell.reset();
    pump(50ms);
}

void PageHarness::open(const std::string& page) {
    state_->shell->open(page);
    WebKitWebView* view = state_->shell->view();
    iterate_until([view] { return !webkit_web_view_is_loading(view); }, 10s);
    if (!wait_for("document.readyState === 'complete'", 10s)) ADD_FAILURE() << "the page " << page << " did not load";
}

nlohmann::json PageHarness::eval(const std::string& js) {
    struct Call {
        bool done = false;
        std::string json = "null";
        std::string error;
    } call;
    webkit_web_view_call_async_javascript_function(
        state_->shell->view(), js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* call = static_cast<Call*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (error) {
                call->error = error->message;
                g_error_free(error);
            } else if (value) {
                if (!jsc_value_is_undefined(value)) {
                    gchar* text = jsc_value_to_json(value, 0);
                    if (text) call->json = text;
                    g_free(text);
                }
                g_object_unref(value);
            }
            call->done = true;
        },
        &call);
    iterate_until([&] { return call.done; }, 30s);
    if (!call.done) {
        ADD_FAILURE() << "the script did not finish: " << js;
        return nullptr;
    }
    if (!call.error.empty()) {
        ADD_FAILURE() << "script error: " << call.error << "\n  in: " << js;
        return nullptr;
    }
    return nlohmann::json::parse(call.json, nullptr, false);
}

bool PageHarness::wait_for(const std::string& js_condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        nlohmann::json value = eval("return !!(" + js_condition + ");");
        if (value.is_boolean() && value.get<bool>()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump(20ms);
    }
}

std::vector<std::string> PageHarness::dialogs() const { return state_->dialogs; }
void PageHarness::clear_dialogs() { state_->dialogs.clear(); }
void PageHarness::answer_confirms(bool yes) { state_->confirm_answer = yes; }

std::string PageHarness::current_page() const {
    const char* uri = webkit_web_view_get_uri(state_->shell->view());
    std::string text = uri ? uri : "";
    auto slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

void PageHarness::pump(std::chrono::milliseconds duration) {
    iterate_until([] { return false; }, duration);
}
