#pragma once
// Serves the carried page files (a GResource, stored compressed) under station://app/.
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace bridge {

class PageScheme {
public:
    void install(WebKitWebContext* context);  // before the first page load
    static void run(WebKitURISchemeRequest* request);
};

}  // namespace bridge
