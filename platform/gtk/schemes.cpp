#include "platform/gtk/schemes.h"

#include "assets/serve.h"
#include "config/built_in.h"
#include "platform/gtk/main_thread.h"
#include "shell/log.h"
#include "shell/runtime.h"

#include <cctype>
#include <cstdlib>
#include <libsoup/soup.h>
#include <memory>

namespace cv::platform::gtk {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Decompression and request bodies are handled off the main thread so that large ones never
// stall the window.
Runtime& workers() {
    static Runtime runtime(2);
    return runtime;
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            std::string body, const Headers& headers) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    g_object_ref(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    workers().spawn([request, uri = std::move(uri)] {
        auto served = assets::serve(assets::AssetTable::built_in(), uri);
        post([request, served = std::move(served)]() mutable {
            if (served) {
                finish(request, served->status, served->content_type, std::move(served->body),
                       served->headers);
            } else {
                append_log("assets", served.error());
                GError* error =
                    g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
            }
            g_object_unref(request);
        });
    });
}

std::string lower(std::string s) {
    for (auto& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

const Headers& bridge_headers() {
    static const Headers headers = {
        {"Access-Control-Allow-Origin", std::string(built_in::app_origin)},
        {"Access-Control-Allow-Methods", "POST, OPTIONS"},
        {"Access-Control-Allow-Headers",
         "content-type, x-corvantine-filename, x-corvantine-body-length"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

// Reads a whole request body into one buffer sized from the length the bridge script announces,
// so a large body is held once on this side and never regrown; small bodies stay small.
std::string read_body(GInputStream* stream, std::size_t announced) {
    constexpr std::size_t unannounced = 16384;
    constexpr std::size_t largest_reservation = std::size_t{1} << 30;
    std::string body(announced == 0 ? unannounced : std::min(announced, largest_reservation), '\0');
    std::size_t used = 0;
    while (true) {
        if (used == body.size()) {
            // Full: look for more before growing, so an exact announcement costs nothing extra.
            char more[unannounced];
            const gssize n = g_input_stream_read(stream, more, sizeof more, nullptr, nullptr);
            if (n <= 0) {
                break;
            }
            body.append(more, static_cast<std::size_t>(n));
            used = body.size();
            continue;
        }
        const gssize n =
            g_input_stream_read(stream, body.data() + used, body.size() - used, nullptr, nullptr);
        if (n <= 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    body.resize(used);
    return body;
}

void serve_bridge(WebKitURISchemeRequest* request, gpointer data) {
    auto* handlers = static_cast<SchemeHandlers*>(data);
    g_object_ref(request);
    const std::string method = webkit_uri_scheme_request_get_http_method(request);
    if (method == "OPTIONS") {
        finish(request, 204, "text/plain", "", bridge_headers());
        g_object_unref(request);
        return;
    }
    CommandRequest command;
    const char* path = webkit_uri_scheme_request_get_path(request);
    g_autofree char* name =
        g_uri_unescape_string(path != nullptr && path[0] == '/' ? path + 1 : "", nullptr);
    command.name = name != nullptr ? name : "";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* key, const char* value, gpointer out) {
                static_cast<CommandRequest*>(out)->headers[lower(key)] = value;
            },
            &command);
    }
    command.raw = command.headers["content-type"] == "application/octet-stream";
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    command.page_url = page != nullptr ? page : "";
    command.window_label = view != nullptr ? handlers->window_label(view) : "";
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);

    Responder respond = [request](Result<std::string> answer) {
        post([request, answer = std::move(answer)]() mutable {
            if (answer) {
                finish(request, 200, "application/json", std::move(*answer), bridge_headers());
            } else {
                finish(request, 400, "text/plain; charset=utf-8", std::move(answer.error()),
                       bridge_headers());
            }
            g_object_unref(request);
        });
    };
    // The body is read and the command handed on off the main thread, so a large download
    // never stalls the window.
    workers().spawn(
        [handlers, stream, command = std::move(command), respond = std::move(respond)]() mutable {
            if (stream != nullptr) {
                const auto announced = command.headers.find("x-corvantine-body-length");
                command.body =
                    read_body(stream, announced == command.headers.end()
                                          ? 0
                                          : std::strtoull(announced->second.c_str(), nullptr, 10));
                g_object_unref(stream);
            }
            handlers->on_command(std::move(command), std::move(respond));
        });
}

} // namespace

void register_schemes(WebKitWebContext* context, SchemeHandlers* handlers) {
    const std::string app_scheme(built_in::app_scheme);
    const std::string ipc_scheme(built_in::ipc_scheme);
    webkit_web_context_register_uri_scheme(context, app_scheme.c_str(), serve_asset, nullptr,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context, ipc_scheme.c_str(), serve_bridge, handlers,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& scheme : {app_scheme, ipc_scheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    }
}

} // namespace cv::platform::gtk
