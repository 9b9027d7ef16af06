/*
 * Runs one blocking libcurl transfer per call, with a fresh easy handle and a Transfer that the
 * callbacks receive as a plain pointer. Header lines build up the head, the first body chunk hands
 * it to on_head, and accepted chunks go to on_chunk. Callbacks record why they stopped in the
 * Transfer, and get_streamed reads that afterwards to tell a refusal, a stall or a handler's
 * exception from a transport failure. get is get_streamed with handlers that accept every head and
 * collect the body.
 */
#include "support/http_client.h"

#include "support/text.h"

#include <algorithm>
#include <cstdlib>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <mutex>

namespace cv::http {

namespace {

std::string_view standard_reason(long status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "";
    }
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 may have.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) {
        s.remove_suffix(1);
    }
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    return s;
}

// Global initialisation must run once before libcurl is used, and call_once keeps clients created
// on several threads from racing on it.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            // No transfer can work without it; a broken libcurl is a build fault.
            std::abort();
        }
    });
}

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
    // The handlers are held by reference, which works because the transfer ends before
    // get_streamed returns to the caller that owns them.
    const HeadHandler& on_head;
    const ChunkHandler& on_chunk;
    Response head;
    bool head_given = false;
    bool stopped = false;
    std::exception_ptr error;
    // A stall: no byte moved for the limit.
    std::chrono::milliseconds stall_limit;
    // Starts at construction, so time spent connecting without moving a byte counts towards the
    // stall too.
    std::chrono::steady_clock::time_point last_motion = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
    bool stalled = false;

    // A status line starts the head of a new answer (an interim or redirect answer came first).
    void header_line(std::string_view line) {
        line = trim_line(line);
        if (line.starts_with("HTTP/")) {
            // Starting afresh also drops the earlier answer's headers, so a redirect's Location
            // does not show up in the final head.
            head = Response{};
            const auto sp = line.find(' ');
            auto rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
            const auto sp2 = rest.find(' ');
            // "HTTP/1.1 404 Not Found" leaves "404 Not Found" in rest, giving 404 and "Not Found".
            // "HTTP/2 404" has no second space, so the whole of rest is the number and the reason
            // comes from the table. The copy into a string gives strtol its terminating zero.
            head.status = std::strtol(std::string(rest.substr(0, sp2)).c_str(), nullptr, 10);
            head.reason = sp2 == std::string_view::npos ? "" : trim_line(rest.substr(sp2 + 1));
            if (head.reason.empty()) {
                head.reason = standard_reason(head.status);
            }
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            // Splits at the first colon, so a value such as a URL keeps its own colons. The blank
            // line that ends a head has none and is skipped.
            head.headers.emplace_back(line.substr(0, colon), trim_line(line.substr(colon + 1)));
        }
    }

    bool give_head() {
        head_given = true;
        stopped = !on_head(head);
        return !stopped;
    }

    // libcurl passes one complete header line per call, not zero-terminated, and its unit size is
    // always 1, so n is the length. Returning another number would abort the transfer.
    static std::size_t on_header(char* data, std::size_t, std::size_t n, void* self) {
        static_cast<Transfer*>(self)->header_line(std::string_view(data, n));
        return n;
    }

    static int on_progress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto& t = *static_cast<Transfer*>(self);
        const auto now = std::chrono::steady_clock::now();
        // A change in either direction counts as motion, since the counters can start again at
        // zero for the next request after a redirect.
        if (down + up != t.moved) {
            t.moved = down + up;
            t.last_motion = now;
        }
        // With a limit of 30000 ms and the last byte at second 5, the first call after second 35
        // returns 1, which makes libcurl end with CURLE_ABORTED_BY_CALLBACK.
        t.stalled = now - t.last_motion > t.stall_limit;
        return t.stalled ? 1 : 0;
    }

    static std::size_t on_write(char* data, std::size_t, std::size_t n, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        // An exception must not unwind through libcurl's C frames, so it is kept here and rethrown
        // once curl_easy_perform has returned.
        try {
            // The head waits for the first body bytes because only then is it known to be final:
            // libcurl does not deliver the bodies of redirects it follows. Returning 0 for a chunk
            // that has bytes ends the transfer with CURLE_WRITE_ERROR.
            if (!t.head_given && !t.give_head()) {
                return 0;
            }
            t.on_chunk(std::string_view(data, n));
            return n;
        } catch (...) {
            t.error = std::current_exception();
            return 0;
        }
    }
};

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

Result<std::string> url_scheme(const std::string& url) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) {
        return fail("the URL parser could not be created");
    }
    // With flags of 0 the parser does not guess a missing scheme, so "example.com/a" is an error
    // rather than an http URL.
    if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
        code != CURLUE_OK) {
        return fail(std::string(curl_url_strerror(code)) + ": " + text::excerpt(url));
    }
    char* scheme = nullptr;
    if (const CURLUcode code = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
        code != CURLUE_OK) {
        return fail(std::string(curl_url_strerror(code)) + ": " + text::excerpt(url));
    }
    // The string from curl_url_get belongs to the caller, so it is copied and then released with
    // curl_free.
    std::string out(scheme);
    curl_free(scheme);
    return out;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string Response::status_text() const {
    return std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
    ensure_curl();
}

Result<Response> Client::get(const std::string& url, const Headers& headers) const {
    std::string body;
    auto response = get_streamed(
        url, headers, [](const Response&) { return true; },
        [&](std::string_view chunk) { body.append(chunk); });
    // The body is attached only on success; after a failure the chunks collected so far are
    // dropped.
    if (response) {
        response->body = std::move(body);
    }
    return response;
}

Result<Response> Client::get_streamed(const std::string& url, const Headers& headers,
                                      const HeadHandler& on_head,
                                      const ChunkHandler& on_chunk) const {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return fail("the HTTP client could not be created");
    }
    std::unique_ptr<curl_slist, ListDeleter> list;
    for (const auto& [name, value] : headers) {
        const auto line = name + ": " + value;
        // Append returns the head of the list, from the second header on the same pointer that
        // list already holds. Ownership is therefore released before the reset, which would
        // otherwise free the list it is about to keep. On null the old list is still owned and
        // gets freed.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) {
            return fail("the HTTP client could not be created");
        }
        (void)list.release();
        list.reset(grown);
    }
    Transfer transfer{on_head, on_chunk, {}, false, false, nullptr, options_.stall_limit};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_limit.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_limit.count()));
    // Progress reporting is off by default, and without this line on_progress would not be called
    // and no stall would be noticed.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    if (options_.ca_bundle) {
        curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_bundle->c_str());
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(c);
    // Comes before the checks on code, because a handler's exception also surfaces as a plain
    // CURLE_WRITE_ERROR.
    if (transfer.error) {
        std::rethrow_exception(transfer.error);
    }
    // A refusal by on_head is a success for the caller, who gets the head; the flag tells it from
    // a genuine write error.
    if (code == CURLE_WRITE_ERROR && transfer.stopped) {
        return std::move(transfer.head);
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) {
        return fail("transfer_stalled: nothing arrived for " +
                    std::to_string(options_.stall_limit.count()) + " ms");
    }
    if (code != CURLE_OK) {
        // The buffer holds the more specific message when libcurl wrote one; it was cleared at the
        // start, so an empty one means the general text is used.
        return fail(error_text[0] != '\0' ? std::string(error_text)
                                          : std::string(curl_easy_strerror(code)));
    }
    // Without a body on_write did not run, so on_head is called here. Its answer no longer
    // matters, as there is nothing left to stop.
    if (!transfer.head_given) {
        transfer.give_head(); // an answer without a body
    }
    return std::move(transfer.head);
}

} // namespace cv::http
