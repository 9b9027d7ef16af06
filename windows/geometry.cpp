#include "windows/geometry.h"

#include "support/fd_io.h"
#include "support/files.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

namespace cv::windows {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Products of two 32-bit extents reach 2^64; the 40 per cent test multiplies them again.
__extension__ using Wide = unsigned __int128;

constexpr double min_width_points = 390;
constexpr double min_height_points = 620;
constexpr std::uint64_t kept_percent = 40;
constexpr std::string_view file_name = "window.json";

std::uint32_t scaled_extent(double points, double scale) {
    const double v = points * scale;
    if (!(v > 0)) { // negative, zero or not a number
        return 0;
    }
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
}

std::int32_t saturate_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint64_t overlap(const Rect& a, const Rect& b) {
    const std::int64_t w =
        std::min<std::int64_t>(std::int64_t{a.x} + a.w, std::int64_t{b.x} + b.w) -
        std::max<std::int64_t>(a.x, b.x);
    const std::int64_t h =
        std::min<std::int64_t>(std::int64_t{a.y} + a.h, std::int64_t{b.y} + b.h) -
        std::max<std::int64_t>(a.y, b.y);
    if (w < 1 || h < 1) {
        return 0;
    }
    return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
}

std::optional<std::int64_t> integer_member(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
    return it->get<std::int64_t>();
}

// The remembered rectangle of a "window.json" text; nothing when any member is missing,
// fractional, out of range or of another type.
std::optional<Rect> parse_window_json(std::string_view text) {
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        return std::nullopt;
    }
    const auto x = integer_member(doc, "x");
    const auto y = integer_member(doc, "y");
    const auto w = integer_member(doc, "w");
    const auto h = integer_member(doc, "h");
    constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
    constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
    constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();
    const auto is_i32 = [](const std::optional<std::int64_t>& v) {
        return v && *v >= i32_min && *v <= i32_max;
    };
    const auto is_u32 = [](const std::optional<std::int64_t>& v) {
        return v && *v >= 0 && *v <= std::int64_t{u32_max};
    };
    if (!is_i32(x) || !is_i32(y) || !is_u32(w) || !is_u32(h)) {
        return std::nullopt;
    }
    return Rect{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y),
                static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)};
}

std::string window_json(const Rect& rect) {
    // nlohmann orders members by name: h, w, x, y.
    return json{{"h", rect.h}, {"w", rect.w}, {"x", rect.x}, {"y", rect.y}}.dump();
}

// Writes the whole text to a new file beside `path` and renames it over `path`, so that a crash
// leaves either the old file or the new one, never half of one. Failures are dropped.
void replace_file(const fs::path& path, const std::string& text) {
    std::string temp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    bool ok = write_fully(text, [fd](const char* bytes, std::size_t size) {
                  return ::write(fd, bytes, size);
              }).has_value();
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
    }
}

// The saver side of the memory: one waiting thread of the runtime per burst of events, re-armed
// by each event, saves once the window has been still for the quiet period. A quitting shell
// ends the wait without saving: the window is going away.
class GeometryMemory : public std::enable_shared_from_this<GeometryMemory> {
  public:
    GeometryMemory(Runtime& runtime, platform::Window& window, fs::path file,
                   std::chrono::milliseconds quiet)
        : runtime_(runtime), window_(window), file_(std::move(file)), quiet_(quiet) {}

    void remember_window_rect() {
        bool start_saver = false;
        {
            std::lock_guard lock(mutex_);
            last_event_ = Clock::now();
            start_saver = !saver_waiting_;
            saver_waiting_ = true;
        }
        if (start_saver) {
            runtime_.spawn_blocking(
                "cv-geometry",
                [self = shared_from_this()](std::stop_token stop) { self->wait_and_save(stop); });
        }
    }

  private:
    void wait_and_save(const std::stop_token& stop) {
        {
            std::unique_lock lock(mutex_);
            for (auto deadline = last_event_ + quiet_; Clock::now() < deadline;
                 deadline = last_event_ + quiet_) {
                lock.unlock();
                if (!sleep_until(stop, deadline)) {
                    return;
                }
                lock.lock();
            }
            saver_waiting_ = false;
        }
        save();
    }

    void save() {
        // A minimised or full-screen frame is not where the user wants the window next time.
        if (window_.is_minimized().value_or(false) || window_.is_fullscreen().value_or(false)) {
            return;
        }
        const auto position = window_.outer_position();
        const auto size = window_.outer_size();
        if (!position || !size) {
            return;
        }
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        replace_file(file_, window_json({position->x, position->y, size->w, size->h}));
    }

    Runtime& runtime_;
    platform::Window& window_;
    const fs::path file_;
    const std::chrono::milliseconds quiet_;
    std::mutex mutex_;
    Clock::time_point last_event_;
    bool saver_waiting_ = false;
};

} // namespace

Rect clamp_rect(Rect remembered, const std::vector<Rect>& monitors, double scale) {
    Rect r = remembered;
    r.w = std::max(r.w, scaled_extent(min_width_points, scale));
    r.h = std::max(r.h, scaled_extent(min_height_points, scale));
    if (monitors.empty()) {
        return r;
    }
    const std::uint64_t area = std::uint64_t{r.w} * r.h;
    std::uint64_t best = 0;
    std::size_t best_index = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        // ">=": among equal overlaps the last monitor wins.
        if (const auto o = overlap(r, monitors[i]); o >= best) {
            best = o;
            best_index = i;
        }
    }
    if (area != 0 && Wide{best} * 100 >= Wide{area} * kept_percent) {
        const Rect& m = monitors[best_index];
        return {r.x, r.y, std::min(r.w, m.w), std::min(r.h, m.h)};
    }
    const Rect& m0 = monitors.front();
    const std::uint32_t w = std::min(r.w, m0.w);
    const std::uint32_t h = std::min(r.h, m0.h);
    return {saturate_i32(std::int64_t{m0.x} + (std::int64_t{m0.w} - w) / 2),
            saturate_i32(std::int64_t{m0.y} + (std::int64_t{m0.h} - h) / 2), w, h};
}

void restore_and_remember_geometry(App& app, std::chrono::milliseconds quiet_period) {
    const auto dir = app.platform.paths().config_dir;
    if (!dir) {
        return;
    }
    platform::Window& window = app.main_window();
    const fs::path file = fs::path(*dir) / file_name;

    const auto text = read_file(file);
    const auto remembered = text ? parse_window_json(*text) : std::nullopt;
    const auto monitors = remembered ? window.available_monitors()
                                     : Result<std::vector<Rect>>(fail("nothing to restore"));
    if (monitors && !monitors->empty()) {
        const Rect r = clamp_rect(*remembered, *monitors, window.scale_factor().value_or(1.0));
        // The window system may refuse; the window then keeps its default frame.
        (void)window.set_size({r.w, r.h});
        (void)window.set_position({r.x, r.y});
    }

    auto memory = std::make_shared<GeometryMemory>(app.runtime, window, file, quiet_period);
    window.on_event([memory](platform::WindowEvent) { memory->remember_window_rect(); });
}

} // namespace cv::windows
