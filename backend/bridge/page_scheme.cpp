/*
 * Serves page files compiled into a GResource through WebKit's custom station URI scheme. install
 * registers the scheme and marks it secure and CORS-enabled. Each request then reaches run, which
 * maps the path into the resource folder and looks the bytes up. respond answers with a content
 * type chosen by extension and a fixed Content-Security-Policy header, or with a plain 404.
 */
#include "bridge/page_scheme.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

extern "C" GResource* station_pages_get_resource(void);  // generated from the pages folder

namespace bridge {

namespace {

constexpr const char* kResourceRoot = "/station/pages";

// Every page may load and reach only the station's own files: no other origin, no frame, no
// plug-in. The pages' inline handlers (onclick=...) and jQuery's styles need 'unsafe-inline'; the
// run page's style sheet draws one arrow as a data: image.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; font-src 'self'; media-src 'none'; object-src 'none'; "
    "frame-src 'none'; child-src 'none'; worker-src 'none'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'self'";

struct Kind {
    std::string_view extension;
    const char* content_type;
};

// Matched by suffix in this order; no extension here ends another, so the order does not change
// the result.
constexpr Kind kKinds[] = {
    {".html", "text/html"},     {".js", "text/javascript"}, {".css", "text/css"},
    {".svg", "image/svg+xml"}, {".png", "image/png"},      {".ico", "image/x-icon"},
};

// "/run.js" gives text/javascript, while "/data.json" matches nothing and falls back to
// octet-stream.
const char* content_type_of(std::string_view path) {
    for (const Kind& kind : kKinds)
        if (path.ends_with(kind.extension)) return kind.content_type;
    return "application/octet-stream";
}

void respond(WebKitURISchemeRequest* request, GBytes* body, const char* content_type, int status, const char* reason) {
    // The stream holds its own reference to the bytes, so the caller may release them after this
    // returns.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    webkit_uri_scheme_response_set_status(response, status, reason);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type);
    soup_message_headers_replace(headers, "Content-Security-Policy", kContentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Finishing the request does not consume these references, so both objects are released here.
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void PageScheme::install(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(
        context, "station", [](WebKitURISchemeRequest* request, gpointer) { PageScheme::run(request); }, nullptr,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marking the scheme secure and CORS-enabled lets WebKit treat its pages as a secure origin
    // and accept cross-origin requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, "station");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "station");
}

void PageScheme::run(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // Any "/.." anywhere, e.g. "/a/../b", replaces the whole path with "/", so the lookup names
    // the folder itself rather than a file.
    if (path.find("/..") != std::string::npos) path = "/";  // never outside the carried folder

    GBytes* body = g_resource_lookup_data(station_pages_get_resource(), (kResourceRoot + path).c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!body) {
        GBytes* missing = g_bytes_new_static("Not found", 9);
        respond(request, missing, "text/plain", 404, "Not Found");
        g_bytes_unref(missing);
        return;
    }
    respond(request, body, content_type_of(path), 200, "OK");
    g_bytes_unref(body);
}

}  // namespace bridge
