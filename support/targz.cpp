/*
 * Unpacks a gzip'd tar held in memory by passing entries from a libarchive reader to a libarchive
 * disk writer. An entry's path is split into components, checked against the files and links
 * recorded so far and rewritten under the root before its header is written. The byte and entry
 * budgets are shared by the whole run, so many small entries use them up just as one large entry
 * does. Symbolic link targets are judged after the last entry, when the full set of links is
 * known.
 */
#include "support/targz.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cv::targz {

namespace {

using Components = std::vector<std::string>;

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The joined text is the key used in the file and link sets. Components come without "." and empty
// parts, so "./a//b" and "a/b" share the key "a/b".
std::string join(const Components& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += (i == 0 ? "" : "/") + parts[i];
    }
    return out;
}

std::string join(const Components& parts) {
    return join(parts, parts.size());
}

std::unexpected<std::string> unpacks_too_much() {
    return fail(std::string(too_large) + ": the package unpacks to too much");
}

// libarchive may have no text for an error, hence the fallback. The text is copied, because the
// original belongs to the archive handle.
std::string write_error(archive* out) {
    const char* text = archive_error_string(out);
    return text == nullptr ? "unpacking failed" : text;
}

// The components of a relative archive path without "." and empty ones; nothing when the path
// is absolute or has a ".." component.
std::optional<Components> safe_components(const char* path) {
    if (path == nullptr || path[0] == '/') {
        return std::nullopt;
    }
    Components parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        // Without a further slash the rest becomes empty, which ends the loop after this last
        // part.
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
    }
    return parts;
}

// A symbolic link as the archive gives it: the components of the folder that holds it, and its
// target not yet checked.
struct Link {
    Components parent;
    std::string target;
};

// Follows a symbolic link's target from the link's folder without touching the disk. The target
// stays inside when it never climbs above the root and never climbs out of another link
// (whose real place the text does not show).
bool stays_inside(const Link& link, const std::set<std::string>& symlinks) {
    if (link.target.empty() || link.target.front() == '/') {
        return false;
    }
    Components at = link.parent;
    // Once set it stays set. A target may go down through another link, but any ".." after that is
    // refused, because the text no longer tells which folder it would leave.
    bool through_link = false;
    std::string_view rest(link.target);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part == "..") {
            if (at.empty() || through_link) {
                return false;
            }
            // From the folder "a", the target "../b" drops "a" and ends at "b", still inside.
            // "../../b" finds nothing left to drop and is refused.
            at.pop_back();
        } else if (!part.empty() && part != ".") {
            at.emplace_back(part);
            through_link = through_link || symlinks.contains(join(at));
        }
    }
    return true;
}

class Unpacker {
  public:
    Unpacker(std::filesystem::path root, std::uint64_t max_bytes, std::size_t max_entries)
        : root_(std::move(root)), bytes_left_(max_bytes), entries_left_(max_entries) {}

    Status run(std::string_view bytes) {
        std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
        std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
        archive_read_support_filter_gzip(in.get());
        archive_read_support_format_tar(in.get());
        // No ARCHIVE_EXTRACT_PERM or _OWNER: modes pass through the umask, set-id bits drop.
        archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                      ARCHIVE_EXTRACT_SECURE_NODOTDOT);
        if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
            return fail(std::string(invalid_format));
        }
        while (true) {
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(in.get(), &entry);
            if (r == ARCHIVE_EOF) {
                break;
            }
            // Warnings are tolerated. In libarchive's codes only failed and fatal results lie
            // below ARCHIVE_WARN.
            if (r < ARCHIVE_WARN) {
                return fail(std::string(invalid_format));
            }
            if (entries_left_ == 0) {
                return fail(std::string(too_many_entries) + ": the package holds too many files");
            }
            // Counted before the entry is looked at, so one that writes nothing, such as "./",
            // uses up the budget too.
            --entries_left_;
            if (auto status = write_entry(in.get(), out.get(), entry); !status) {
                return status;
            }
        }
        // This waits for the last entry because a link unpacked later can change where an earlier
        // target leads. Links that were replaced by a file meanwhile are still in the list and are
        // checked as well.
        for (const auto& link : links_) {
            if (!stays_inside(link, symlinks_)) {
                return fail(std::string(invalid_format));
            }
        }
        return {};
    }

  private:
    // Checks the entry, records what it is and rewrites its paths under the root.
    Status admit(archive_entry* entry, const Components& parts) {
        // Only the parents are looked up: "a/b/c" tests "a" and "a/b". The last component may
        // itself be a known link, since the new entry takes its place.
        for (std::size_t n = 1; n < parts.size(); ++n) {
            if (symlinks_.contains(join(parts, n))) {
                return fail(std::string(invalid_format));
            }
        }
        const auto path = join(parts);
        // Hard links are recognised before the file type is consulted. The target has to be a file
        // recorded earlier in this run, so a link to a symbolic link or to something already on
        // the disk is refused.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const auto target = safe_components(hardlink);
            if (!target || !files_.contains(join(*target))) {
                return fail(std::string(invalid_format));
            }
            archive_entry_set_hardlink(entry, (root_ / join(*target)).c_str());
            symlinks_.erase(path);
            // The new name counts as a file, so a later hard link may point to it.
            files_.insert(path);
        } else {
            switch (archive_entry_filetype(entry)) {
            case AE_IFREG:
                symlinks_.erase(path);
                files_.insert(path);
                break;
            case AE_IFDIR:
                break;
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                // Dropping the last component is valid because write_entry returns early for an
                // empty path. A missing target is stored as empty text, which stays_inside
                // refuses.
                links_.push_back({Components(parts.begin(), parts.end() - 1),
                                  target == nullptr ? std::string() : std::string(target)});
                // A path is kept in one set at a time. If it stayed among the files, a later hard
                // link could name this symbolic link as its target.
                files_.erase(path);
                symlinks_.insert(path);
                break;
            }
            default:
                return fail(std::string(invalid_format));
            }
        }
        // The root is canonical and therefore absolute, so the place written to does not depend on
        // the working directory.
        archive_entry_set_pathname(entry, (root_ / path).c_str());
        return {};
    }

    Status write_entry(archive* in, archive* out, archive_entry* entry) {
        const auto parts = safe_components(archive_entry_pathname(entry));
        if (!parts) {
            return fail(std::string(invalid_format));
        }
        if (parts->empty()) {
            return {}; // the archive's own top folder, "./"
        }
        if (auto status = admit(entry, *parts); !status) {
            return status;
        }
        // Refused before the file exists: the disk writer makes a file as large as its header
        // says once the entry ends, whatever was written of it.
        if (archive_entry_size_is_set(entry) != 0 &&
            static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) >
                bytes_left_) {
            return unpacks_too_much();
        }
        if (archive_write_header(out, entry) < ARCHIVE_WARN) {
            return fail(write_error(out));
        }
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        // The furthest end reached in this entry. Only growth beyond it is charged, so a first
        // block of 24 bytes at offset 1000 costs 1024, and a block that ends before that mark
        // costs nothing.
        std::uint64_t entry_bytes = 0;
        while (true) {
            const int r = archive_read_data_block(in, &block, &size, &offset);
            if (r == ARCHIVE_EOF) {
                break;
            }
            if (r < ARCHIVE_WARN) {
                return fail(std::string(invalid_format));
            }
            // Counted as read, before anything is written: a sparse entry's holes count too.
            const auto end = static_cast<std::uint64_t>(std::max<la_int64_t>(0, offset)) + size;
            if (end > entry_bytes) {
                // Comparing the growth with what is left keeps the subtraction below from wrapping
                // around.
                if (end - entry_bytes > bytes_left_) {
                    return unpacks_too_much();
                }
                bytes_left_ -= end - entry_bytes;
                entry_bytes = end;
            }
            if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
                return fail(write_error(out));
            }
        }
        if (archive_write_finish_entry(out) < ARCHIVE_WARN) {
            return fail(write_error(out));
        }
        return {};
    }

    std::filesystem::path root_;
    std::uint64_t bytes_left_;
    std::size_t entries_left_;
    // Paths relative to the root, as join gives them, for regular files and hard links unpacked in
    // this run.
    std::set<std::string> files_;
    std::set<std::string> symlinks_;
    std::vector<Link> links_;
};

} // namespace

std::uint64_t Limits::bytes_for(std::size_t archive_size) const {
    const std::uint64_t size = archive_size;
    // The division tests the size before the multiplication could overflow, so max_ratio must not
    // be zero. With the defaults a 1 MiB archive may unpack to 64 + 50 = 114 MiB, and one above
    // roughly 84.5 million bytes gets the 4 GiB cap.
    const std::uint64_t by_ratio =
        size > (max_bytes - base_bytes) / max_ratio ? max_bytes : base_bytes + size * max_ratio;
    return std::min(by_ratio, max_bytes);
}

Status unpack(std::string_view archive, const std::filesystem::path& dir, Limits limits) {
    std::error_code ec;
    // Written paths are checked component by component against links on disk, so the root is
    // given without links of its own.
    auto root = std::filesystem::canonical(dir, ec);
    // A directory that does not exist fails here, before anything is written.
    if (ec) {
        return fail(dir.string() + ": " + ec.message());
    }
    return Unpacker(std::move(root), limits.bytes_for(archive.size()), limits.max_entries)
        .run(archive);
}

} // namespace cv::targz
