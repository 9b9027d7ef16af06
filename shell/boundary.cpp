#include "shell/boundary.h"

#include "shell/log.h"
#include "shell/panic.h"
#include "support/text.h"

#include <exception>

namespace cv {
namespace {

// An exception's text may quote what came from outside at any length.
constexpr std::size_t max_what_chars = 200;

std::string internal_error(std::string_view where, std::string what) {
    if (text::truncate_code_points(what, max_what_chars)) {
        what += "…";
    }
    std::string error = "internal_error: " + std::string(where) + ": " + what;
    append_log("error", error);
    return error;
}

} // namespace

Status contained(std::string_view where, const std::function<void()>& body) noexcept {
    try {
        body();
        return {};
    } catch (const Panic&) {
        // A programming error: already reported; the hook ends the process.
        std::terminate();
    } catch (const std::exception& e) {
        return fail(internal_error(where, text::to_valid_utf8(e.what())));
    } catch (...) {
        return fail(internal_error(where, "exception of unknown type"));
    }
}

} // namespace cv
