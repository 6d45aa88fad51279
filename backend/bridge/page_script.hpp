#pragma once
// A script run in a web view's page from outside it (the page tests and the benchmarks), and its
// answer.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace page_script {

// Runs the main loop until the condition holds or the caller's patience ends.
using Wait = std::function<void(const std::function<bool()>& done)>;

// Runs `body` as the body of an async function in `view`'s page and waits with `wait`. Returns
// the script's value as JSON text ("null" for undefined), or its error text. The call's state
// lives until WebKit answers, so an answer that comes after `wait` gave up lands safely.
inline Result<std::string> run(WebKitWebView* view, const std::string& body, const Wait& wait) {
    struct Call {
        bool done = false;
        std::string json = "null", error;
    };
    const auto call = std::make_shared<Call>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::shared_ptr<Call>> held(static_cast<std::shared_ptr<Call>*>(data));
            Call& call = **held;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                call.error = error->message;
                g_error_free(error);
            } else if (value) {
                if (!jsc_value_is_undefined(value)) {
                    gchar* text = jsc_value_to_json(value, 0);
                    if (text) call.json = text;
                    g_free(text);
                }
                g_object_unref(value);
            }
            call.done = true;
        },
        new std::shared_ptr<Call>(call));
    wait([&call] { return call->done; });
    if (!call->done) return fail("the page gave no answer to: " + body);
    if (!call->error.empty()) return fail(call->error);
    return call->json;
}

}  // namespace page_script
