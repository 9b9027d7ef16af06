/*
 * Answers the page's requests on two URI schemes, one for built-in assets and one that carries
 * commands to the shell. WebKit calls in on the main thread, where what is needed from the request
 * is copied out; the slow part then runs through SchemeHandlers::background, and the answer is
 * posted back to the main thread, where WebKit takes it. The request is kept alive across those
 * hops by share_with_threads. The SchemeHandlers pointer is passed along bare, so it must outlive
 * the web context and any work still running.
 */
#include "platform/gtk/schemes.h"

#include "assets/serve.h"
#include "config/built_in.h"
#include "platform/gtk/boxed.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/owned.h"
#include "shell/log.h"
#include "support/fd_io.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <libsoup/soup.h>
#include <memory>

namespace cv::platform::gtk {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Gives the body to WebKit without copying it: the string moves into a box that the GBytes owns.
// Must run on the main thread.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            std::string body, const Headers& headers) {
    using Body = Boxed<std::string>;
    // Boxed before its data pointer is taken, because a short string keeps its characters inside
    // the object and moving it would change their address.
    gpointer owned = Body::give(std::move(body));
    // The last argument is the box, not the characters, so Body::destroy deletes the whole string
    // once the stream lets go of the bytes, which can be after this function returns.
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        Body::in(owned).data(), Body::in(owned).size(), Body::destroy, owned);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    }
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// The asset for `uri`; an exception while serving answers as an error instead of leaving the
// request open.
Result<assets::Response> serve_uri(const std::string& uri, const SchemeHandlers& handlers) {
    // A starting value that holds only until serve returns; if it throws, the error from contained
    // is returned instead.
    Result<assets::Response> served = fail("asset_unserved");
    const Status ran = contained("asset", [&] {
        served = assets::serve(assets::AssetTable::built_in(), uri, handlers.content_policy());
    });
    if (!ran) {
        return fail(ran.error());
    }
    return served;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* handlers = static_cast<SchemeHandlers*>(data);
    auto held = share_with_threads(request);
    // Copied here because the request may only be used on the main thread.
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    // Decompression runs off the main thread, so that a large asset never stalls the window.
    handlers->background([handlers, held, uri = std::move(uri)] {
        auto served = serve_uri(uri, *handlers);
        // Mutable so that the body can be moved into finish rather than copied.
        post([held, served = std::move(served)]() mutable {
            if (served) {
                // A response with any status takes this path; only a failed Result becomes a load
                // error below.
                finish(held.get(), served->status, served->content_type, std::move(served->body),
                       served->headers);
            } else {
                append_log("assets", served.error());
                g_autoptr(GError) error =
                    g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
                webkit_uri_scheme_request_finish_error(held.get(), error);
            }
        });
    });
}

std::string lower(std::string s) {
    for (auto& c : s) {
        // The cast matters for bytes above 127: where char is signed, 0xC3 would reach tolower as
        // -61, which is undefined.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Sent with failures too, since without the allowed origin the page's fetch would reject and the
// error text be lost. A new custom request header must be added to the list here, or the preflight
// blocks the call.
const Headers& bridge_headers() {
    static const Headers headers = {
        {"Access-Control-Allow-Origin", std::string(built_in::app_origin)},
        {"Access-Control-Allow-Methods", "POST, OPTIONS"},
        {"Access-Control-Allow-Headers",
         "content-type, x-corvantine-filename, x-corvantine-body-length, x-corvantine-save-step, "
         "x-corvantine-save-length, x-corvantine-save-id, x-corvantine-save-offset"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

// The request body, or the stream's error: a body cut short by a failed read is never taken for
// a whole one.
Result<std::string> read_body(GInputStream* stream, std::size_t announced) {
    return read_to_end(announced, [stream](char* buffer, std::size_t size) -> Result<std::size_t> {
        g_autoptr(GError) error = nullptr;
        // Zero means the end of the stream, a negative count a failed read.
        const gssize n = g_input_stream_read(stream, buffer, size, nullptr, &error);
        if (n < 0) {
            return fail(error != nullptr ? error->message : "read failed");
        }
        return static_cast<std::size_t>(n);
    });
}

// Answers a bridge request exactly once, whatever the command layer does: a second answer
// would finish the request again.
Responder responder_for(std::shared_ptr<WebKitURISchemeRequest> held) {
    // Shared, because copies of the responder must see one flag, and atomic, because they may
    // answer from different threads. exchange returns the old value: false for the first answer,
    // true for later ones, which are dropped.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [held = std::move(held), answered](Result<std::string> answer) {
        if (answered->exchange(true)) {
            return;
        }
        post([held, answer = std::move(answer)]() mutable {
            if (answer) {
                finish(held.get(), 200, "application/json", std::move(*answer), bridge_headers());
            } else {
                // The bridge script throws the text of any answer that is not ok, so the error
                // text reaches the caller of invoke.
                finish(held.get(), 400, "text/plain; charset=utf-8", std::move(answer.error()),
                       bridge_headers());
            }
        });
    };
}

void serve_bridge(WebKitURISchemeRequest* request, gpointer data) {
    auto* handlers = static_cast<SchemeHandlers*>(data);
    const std::string method = webkit_uri_scheme_request_get_http_method(request);
    // A CORS preflight is answered on the spot and never becomes a command.
    if (method == "OPTIONS") {
        finish(request, 204, "text/plain", "", bridge_headers());
        return;
    }
    CommandRequest command;
    const char* path = webkit_uri_scheme_request_get_path(request);
    // "/plugin%3Awindow%7Cstart_dragging" becomes "plugin:window|start_dragging". A malformed
    // escape yields null, and so an empty name.
    g_autofree char* name =
        g_uri_unescape_string(path != nullptr && path[0] == '/' ? path + 1 : "", nullptr);
    command.name = name != nullptr ? name : "";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* key, const char* value, gpointer out) {
                // Names are stored in lower case so the lookups below match however they were
                // sent; a repeated header keeps its last value.
                static_cast<CommandRequest*>(out)->headers[lower(key)] = value;
            },
            &command);
    }
    // An exact match: a missing type, or one with parameters, leaves raw false.
    command.raw = command.headers["content-type"] == "application/octet-stream";
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    command.page_url = page != nullptr ? page : "";
    command.window_label = view != nullptr ? handlers->window_label(view) : "";
    // The body stream comes with a reference of its own, dropped by whoever holds it last.
    GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
    std::shared_ptr<GInputStream> stream;
    if (body_stream != nullptr) {
        stream.reset(body_stream, DropReference{});
    }

    Responder respond = responder_for(share_with_threads(request));
    // The body is read and the command handed on off the main thread, so a large download
    // never stalls the window.
    handlers->background([handlers, stream, command = std::move(command),
                          respond = std::move(respond)]() mutable {
        if (stream != nullptr) {
            // The length is only announced by the page; a missing or non-numeric header counts as
            // 0.
            const auto announced = command.headers.find("x-corvantine-body-length");
            auto body = read_body(stream.get(),
                                  announced == command.headers.end()
                                      ? 0
                                      : std::strtoull(announced->second.c_str(), nullptr, 10));
            stream.reset();
            if (!body) {
                // The command is not run on a partial body.
                respond(fail("request_body_unreadable: " + body.error()));
                return;
            }
            command.body = std::move(*body);
        }
        // `respond` is passed on but also kept, so a handler that throws still gets an answer; if
        // it had already answered, the flag in the responder drops this one.
        const Status handled =
            contained("bridge command", [&] { handlers->on_command(std::move(command), respond); });
        if (!handled) {
            respond(fail(handled.error()));
        }
    });
}

} // namespace

// Both schemes get the same handlers pointer and no destroy notify, so the context never frees it.
void register_schemes(WebKitWebContext* context, SchemeHandlers* handlers) {
    const std::string app_scheme(built_in::app_scheme);
    const std::string ipc_scheme(built_in::ipc_scheme);
    webkit_web_context_register_uri_scheme(context, app_scheme.c_str(), serve_asset, handlers,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context, ipc_scheme.c_str(), serve_bridge, handlers,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure keeps these addresses from counting as mixed content, CORS-enabled lets the page
    // fetch across to the bridge scheme, and local keeps pages of other schemes from reaching
    // them.
    for (const auto& scheme : {app_scheme, ipc_scheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    }
}

} // namespace cv::platform::gtk
