#include "links/connect.h"

#include "config/built_in.h"
#include "console/put_connection.h"
#include "links/classify.h"
#include "links/params.h"
#include "shell/log.h"
#include "support/text.h"

namespace cv::links {

Result<console::Linked> apply_deep_link(const url::Url& link, std::uint16_t port,
                                        const std::string& secret) {
    if (link.scheme != built_in::link_scheme) {
        return fail("unknown_scheme: " + text::excerpt(link.scheme));
    }
    if (!is_connect_link(link)) {
        return fail("unknown_deep_link: " + text::excerpt(link.href()));
    }
    const auto params = url::form_map(link.query.value_or(""));
    const auto key = params.find("key");
    if (key == params.end()) {
        return fail("deep_link_missing_key");
    }
    if (!accepted_access_key(key->second)) {
        return fail("deep_link_key_malformed: expected " +
                    std::string(built_in::access_key_prefix) + "…");
    }
    keep_out_of_log(key->second);
    const auto host = params.find("host");
    const std::string remote =
        host == params.end() ? std::string(built_in::default_remote_origin) : host->second;
    // The console sends the page's signed-in requests to this origin: a link from any web page
    // must not be able to point it at a foreign server.
    if (remote != built_in::default_remote_origin && remote != built_in::alternate_remote_origin) {
        return fail("deep_link_host_refused: " + text::excerpt(remote));
    }
    return console::put_connection(port, secret, remote, key->second);
}

} // namespace cv::links
