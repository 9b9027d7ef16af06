/*
 * Saves bytes sent by the page, either whole in one request or in parts, depending on whether the
 * step header is present. A whole save creates, writes and publishes its file within one call. A
 * save in parts keeps its file in a process-wide DownloadParts object between requests and finds
 * it again by the id that "begin" answered. Both ways create the file through the same helper and
 * end in the same function, which shows the finished file and answers its path.
 */
#include "commands/download.h"

#include "commands/download_file.h"
#include "commands/download_parts.h"
#include "shell/log.h"
#include "support/text.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace cv::commands {

namespace {

constexpr std::string_view filename_header = "x-corvantine-filename";
// A save in parts: "begin" (with the body's length) answers the save's id, each "part" (with
// the id and its offset) answers null, "finish" (with the id) answers the saved path.
constexpr std::string_view step_header = "x-corvantine-save-step";
constexpr std::string_view length_header = "x-corvantine-save-length";
constexpr std::string_view id_header = "x-corvantine-save-id";
constexpr std::string_view offset_header = "x-corvantine-save-offset";
constexpr std::string_view fallback_name = "download";
constexpr std::size_t max_name_chars = 120;

bool is_name_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '(' || c == ')' || c == '-' || c == '.' || c == '_';
}

// Only printable ASCII and tabs are taken from the header; anything else means the page sent an
// unencoded name that cannot be read reliably.
bool is_plain_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b >= 32 && b <= 126) || b == '\t';
    });
}

std::optional<std::string> header(const platform::CommandRequest& request, std::string_view name) {
    const auto it = request.headers.find(std::string(name));
    return it == request.headers.end() ? std::nullopt : std::optional(it->second);
}

// A missing name and an unreadable one both give "download"; neither stops the save.
std::string wanted_name(const platform::CommandRequest& request) {
    const auto value = header(request, filename_header);
    if (!value || !is_plain_header_value(*value)) {
        return std::string(fallback_name);
    }
    return sanitize_download_name(*value);
}

// A header holding a decimal byte count or offset.
Result<std::uint64_t> number_header(const platform::CommandRequest& request,
                                    std::string_view name) {
    const auto value = header(request, name);
    std::uint64_t number = 0;
    if (value && !value->empty()) {
        const auto [end, error] =
            std::from_chars(value->data(), value->data() + value->size(), number);
        // The whole text must be digits: "12x" stops early at "x", while "", "-1", " 12" and
        // 18446744073709551616, one more than 64 bits hold, fail as well.
        if (error == std::errc() && end == value->data() + value->size()) {
            return number;
        }
    }
    return fail("download_part_rejected: " + std::string(name) + " needs a decimal number");
}

// Only the header's presence is checked here; the id itself is matched by the object that holds
// the open saves.
Result<std::string> save_id(const platform::CommandRequest& request) {
    auto id = header(request, id_header);
    if (!id) {
        return fail("download_part_rejected: " + std::string(id_header) + " is missing");
    }
    return std::move(*id);
}

// A new file of `size` bytes in the Downloads folder, named after the request's wanted name.
Result<DownloadFile> new_download_file(App& app, const platform::CommandRequest& request,
                                       std::uint64_t size) {
    const auto dir = app.platform.paths().download_dir;
    if (!dir) {
        return fail("download_dir_unavailable: " + dir.error());
    }
    std::error_code ec;
    // A folder that already exists is not an error, so this runs before every new file.
    std::filesystem::create_directories(*dir, ec);
    if (ec) {
        return fail("download_dir_unwritable: " + ec.message());
    }
    // Creating the file also reserves its size where the file system can, so a full disk is
    // reported here rather than halfway through the writing.
    auto file = DownloadFile::create(*dir, wanted_name(request), size);
    if (!file) {
        return fail("download_write_failed: " + file.error());
    }
    return file;
}

// A single object for the process, made on first use, because the steps of one save arrive as
// separate requests. 16ULL << 30 is 16 GiB, which needs a 64-bit type, and 16U << 20 is 16 MiB, so
// a save of the largest total takes at least 1024 parts.
DownloadParts& open_saves() {
    static DownloadParts parts(PartLimits{.max_total = 16ULL << 30,
                                          .max_part = 16U << 20,
                                          .max_open = 8,
                                          .idle = std::chrono::seconds(60)});
    return parts;
}

// Takes the Result itself so that both kinds of save can pass a failure straight through. The file
// manager is called only on success, when the file has its final name.
Result<std::string> published(App& app, Result<std::string> path) {
    if (!path) {
        return fail(path.error());
    }
    app.platform.reveal_in_file_manager(*path);
    return text::json_string(*path);
}

Result<std::string> save_whole(App& app, const platform::CommandRequest& request) {
    auto file = new_download_file(app, request, request.body.size());
    if (!file) {
        return fail(file.error());
    }
    // Returning early destroys the unpublished file object, which closes the file and removes it
    // if it already had a name.
    if (auto written = file->write_at(0, request.body); !written) {
        return fail("download_write_failed: " + written.error());
    }
    auto path = file->publish();
    return published(app, path ? std::move(path) : fail("download_write_failed: " + path.error()));
}

Result<std::string> save_step(App& app, const platform::CommandRequest& request,
                              std::string_view step) {
    // Handled before the id is read, since this is the one step that has none yet.
    if (step == "begin") {
        const auto total = number_header(request, length_header);
        if (!total) {
            return fail(total.error());
        }
        // The callback reads the wanted name from this request, so the filename header belongs on
        // "begin" and is ignored on later steps. It captures by reference and so must not be kept
        // beyond the call.
        const auto id =
            open_saves().begin(*total, [&] { return new_download_file(app, request, *total); });
        return id ? Result<std::string>(text::json_string(*id)) : fail(id.error());
    }
    // Read before the step is recognised, so an unknown step without an id is told about the id
    // first.
    const auto id = save_id(request);
    if (!id) {
        return fail(id.error());
    }
    if (step == "finish") {
        return published(app, open_saves().finish(*id));
    }
    if (step == "part") {
        const auto offset = number_header(request, offset_header);
        // A part that cannot be placed fails its save as well.
        const auto written = offset ? open_saves().part(*id, *offset, request.body)
                                    : open_saves().reject(*id, offset.error());
        return written ? Result<std::string>("null") : fail(written.error());
    }
    return fail("download_part_rejected: unknown step " + text::excerpt(step, 20));
}

} // namespace

// Keeps what follows the last slash of either kind, then replaces, trims and shortens. For
// example, "../My résumé?.pdf" becomes "My r_sum__.pdf".
std::string sanitize_download_name(std::string_view wanted) {
    const auto slash = wanted.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        wanted.remove_prefix(slash + 1);
    }
    std::string name;
    for (std::size_t i = 0; i < wanted.size();) {
        // Moves i past the whole code point, which is why the loop has no step of its own and a
        // multi-byte character becomes one "_" rather than several.
        const char32_t c = text::next_code_point(wanted, i);
        name += is_name_char(c) ? static_cast<char>(c) : '_';
    }
    // Only blanks can be left as whitespace: every other space character became "_".
    const auto first = name.find_first_not_of(". ");
    // Dots are trimmed only at the front, so that no hidden file results. With " .a. ", first is 2
    // and last is 3, which keeps two characters, "a.".
    const auto last = name.find_last_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first, last + 1 - first);
    // Every character is a single ASCII byte by now, so the cut cannot split one.
    if (name.size() > max_name_chars) {
        name.resize(max_name_chars);
    }
    // Names such as "..." or "folder/" have nothing left at this point.
    return name.empty() ? std::string(fallback_name) : name;
}

void end_page_saves() {
    // Logged only when a save was really cut off, so an ordinary reload leaves no line.
    if (const std::size_t ended = open_saves().end_all(); ended > 0) {
        append_log("download", "downloads_ended_with_page: " + std::to_string(ended));
    }
}

Result<std::string> save_download(App& app, const platform::CommandRequest& request) {
    if (!request.raw) {
        return fail("save_download_expects_bytes");
    }
    // The header's presence decides, not its text: an empty step still goes to save_step and is
    // refused there.
    const auto step = header(request, step_header);
    return step ? save_step(app, request, *step) : save_whole(app, request);
}

} // namespace cv::commands
