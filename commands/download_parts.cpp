/*
 * Open saves sit in a map under one mutex, each a shared Save holding its file and a record of the
 * byte ranges taken. A part claims its range under the lock, writes to the file without it, then
 * locks again to record the result, so several parts can write at once. The first failure sticks
 * to its save and refuses later parts until finish takes the save out of the map, where it either
 * publishes the file or returns that failure. A running part holds its own shared_ptr, so finish
 * and end_all can drop a save in mid-write and the file closes with its last holder.
 */
#include "commands/download_parts.h"

#include "support/text.h"

#include <iterator>

namespace cv::commands {

struct DownloadParts::Save {
    Save(DownloadFile f, std::uint64_t size, Clock::time_point now)
        : file(std::move(f)), total(size), last(now) {}

    DownloadFile file;
    std::uint64_t total;
    // The byte ranges taken by parts, [start, end), adjacent ones merged.
    std::map<std::uint64_t, std::uint64_t> taken;
    // Bytes whose write succeeded. Ranges never overlap or pass `total`, so reaching `total`
    // proves that every byte is there.
    std::uint64_t written = 0;
    // Writes now running outside the lock; while it is above zero drop_abandoned leaves the save
    // alone, however old `last` is.
    int writing = 0;
    // The first failure; empty while all is well.
    std::string failure;
    Clock::time_point last;
};

namespace {

std::string unknown_save(const std::string& id) {
    return "download_unknown: no download is being saved under " + text::excerpt(id, 20);
}

std::string range_text(std::uint64_t offset, std::size_t size) {
    return "bytes " + std::to_string(offset) + " to " + std::to_string(offset + size);
}

// Whether [offset, end) meets a range already taken.
bool overlaps(const std::map<std::uint64_t, std::uint64_t>& taken, std::uint64_t offset,
              std::uint64_t end) {
    // The ranges taken are disjoint, so only the two neighbours of `offset` matter. With 0-100 and
    // 200-300 taken, 150 to 250 meets the later one (200 < 250), while 100 to 200 fits exactly,
    // since ends are exclusive.
    const auto after = taken.upper_bound(offset);
    if (after != taken.end() && after->first < end) {
        return true;
    }
    return after != taken.begin() && std::prev(after)->second > offset;
}

// Needs a non-empty range that overlaps has cleared, so the emplace cannot hit an existing key.
// With 0-100 and 200-300 taken, adding 100-200 first absorbs the later range, giving 100-300, then
// joins the earlier one, leaving the single entry 0-300.
void take(std::map<std::uint64_t, std::uint64_t>& taken, std::uint64_t offset, std::uint64_t end) {
    auto at = taken.emplace(offset, end).first;
    if (const auto next = std::next(at); next != taken.end() && next->first == end) {
        at->second = next->second;
        taken.erase(next);
    }
    if (at != taken.begin()) {
        if (const auto prev = std::prev(at); prev->second == offset) {
            prev->second = at->second;
            taken.erase(at);
        }
    }
}

} // namespace

DownloadParts::DownloadParts(PartLimits limits) : limits_(limits) {}

// The caller must hold mutex_. It runs only from begin, so an idle save stays until another is
// opened.
void DownloadParts::drop_abandoned(Clock::time_point now) {
    std::erase_if(saves_, [&](const auto& entry) {
        return entry.second->writing == 0 && now - entry.second->last >= limits_.idle;
    });
}

Result<std::string> DownloadParts::begin(std::uint64_t total,
                                         const std::function<Result<DownloadFile>()>& create) {
    if (total > limits_.max_total) {
        return fail("download_too_large: a download holds at most " +
                    std::to_string(limits_.max_total) + " bytes");
    }
    const auto busy = [] {
        return fail("download_busy: too many downloads are being saved at once; try again when "
                    "one has finished");
    };
    {
        std::lock_guard lock(mutex_);
        drop_abandoned(Clock::now());
        if (saves_.size() >= limits_.max_open) {
            return busy();
        }
    }
    // Made without the lock, so parts of other saves are not held up meanwhile.
    auto file = create();
    if (!file) {
        return fail(file.error());
    }
    std::lock_guard lock(mutex_);
    // Another save may have taken the last place while the file was made.
    if (saves_.size() >= limits_.max_open) {
        // The unpublished file is destroyed on return, after the lock has been released, and
        // leaves nothing behind.
        return busy();
    }
    std::string id = std::to_string(++last_id_);
    saves_.emplace(id, std::make_shared<Save>(std::move(*file), total, Clock::now()));
    return id;
}

Status DownloadParts::part(const std::string& id, std::uint64_t offset, std::string_view bytes) {
    std::shared_ptr<Save> save;
    {
        std::lock_guard lock(mutex_);
        const auto it = saves_.find(id);
        if (it == saves_.end()) {
            return fail(unknown_save(id));
        }
        save = it->second;
        if (!save->failure.empty()) {
            return fail(save->failure);
        }
        // This sum may wrap for a huge offset, but overlaps sees it only after the bounds test
        // below. That test subtracts instead of adding: with a total of 100, 20 bytes at 90 fail
        // because 20 > 100 - 90.
        const std::uint64_t end = offset + bytes.size();
        if (bytes.empty()) {
            save->failure = "download_part_rejected: an empty part";
        } else if (bytes.size() > limits_.max_part) {
            save->failure = "download_part_rejected: a part holds at most " +
                            std::to_string(limits_.max_part) + " bytes";
        } else if (offset > save->total || bytes.size() > save->total - offset) {
            save->failure = "download_part_rejected: " + range_text(offset, bytes.size()) +
                            " lie beyond the announced " + std::to_string(save->total);
        } else if (overlaps(save->taken, offset, end)) {
            save->failure =
                "download_part_rejected: " + range_text(offset, bytes.size()) + " arrived before";
        }
        if (!save->failure.empty()) {
            return fail(save->failure);
        }
        // Claimed before the write starts, so a second part over the same bytes is refused even
        // while the first is still being written.
        take(save->taken, offset, end);
        ++save->writing;
        save->last = Clock::now();
    }
    const Status written = save->file.write_at(offset, bytes);
    std::lock_guard lock(mutex_);
    --save->writing;
    save->last = Clock::now();
    if (!written) {
        const std::string failure = "download_write_failed: " + written.error();
        if (save->failure.empty()) {
            save->failure = failure;
        }
        return fail(failure);
    }
    save->written += bytes.size();
    return {};
}

// The save stays in the map, so later parts get the same answer until finish removes it. An
// earlier failure wins over the one passed in.
Status DownloadParts::reject(const std::string& id, std::string failure) {
    std::lock_guard lock(mutex_);
    const auto it = saves_.find(id);
    if (it == saves_.end()) {
        return fail(unknown_save(id));
    }
    if (it->second->failure.empty()) {
        it->second->failure = std::move(failure);
    }
    return fail(it->second->failure);
}

std::size_t DownloadParts::end_all() {
    std::map<std::string, std::shared_ptr<Save>, std::less<>> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(saves_);
    }
    // The files close here, outside the lock, unless a part is still being written into one.
    return ended.size();
}

Result<std::string> DownloadParts::finish(const std::string& id) {
    std::shared_ptr<Save> save;
    {
        std::lock_guard lock(mutex_);
        const auto it = saves_.find(id);
        if (it == saves_.end()) {
            return fail(unknown_save(id));
        }
        // `save` is declared outside the locked block, so on the error returns below the lock is
        // released before the file can close.
        save = std::move(it->second);
        saves_.erase(it);
        if (!save->failure.empty()) {
            return fail(save->failure);
        }
        // A part still being written counts as missing: the page finishes only after every
        // part was answered.
        if (save->writing > 0 || save->written != save->total) {
            return fail("download_incomplete: " + std::to_string(save->written) + " of " +
                        std::to_string(save->total) + " bytes arrived");
        }
    }
    // The id is already gone, so no new part can reach the file while it is published without the
    // lock. A save of 0 bytes gets here without any part.
    auto path = save->file.publish();
    if (!path) {
        return fail("download_write_failed: " + path.error());
    }
    return path;
}

} // namespace cv::commands
