/*
 * Tests saving a download in parts: a begin step announces the length and answers an id, part
 * steps bring bytes at offsets in any order, and finish answers the path of the saved file. Most
 * tests go through Downloads and handle_invocation, so the access decision is covered together
 * with the dispatcher. The last test drives DownloadParts directly with tiny limits. Saves opened
 * through the application are shared by the whole process, which matters where the number of open
 * saves is counted.
 */
#include "commands/download.h"
#include "commands/download_parts.h"
#include "main/bridge.h"
#include "support/text.h"
#include "tests/unit/commands/call.h"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using cv::Result;
using cv::testing::read_text;

constexpr std::string_view own_page = "corvantine-app://localhost/orchestrators/terminal";
constexpr std::string_view foreign_page = "https://elsewhere.example/";

// The fixed seed gives the same bytes on each run. Varied content matters: with a body of equal
// bytes, a part written at the wrong offset would go unnoticed.
std::string pseudo_random_bytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(random()); });
    return bytes;
}

// One step of a save in parts, as the page's bridge sends it.
cv::platform::CommandRequest step(std::map<std::string, std::string> headers, std::string body = {},
                                  std::string_view page = own_page) {
    // Raw, because a part's body is file content and not JSON; the step, id, length and offset
    // travel in the headers.
    return {.name = "save_download",
            .body = std::move(body),
            .raw = true,
            .headers = std::move(headers),
            .page_url = std::string(page),
            .window_label = "main"};
}

// The whole way in: the access decision, then the dispatcher.
Result<std::string> invoke(cv::App& app, cv::platform::CommandRequest request) {
    // The callback refers to this local promise, so the function must not return before the answer
    // has arrived; get() waits for it, whichever thread answers.
    std::promise<Result<std::string>> answer;
    auto future = answer.get_future();
    cv::handle_invocation(app, std::move(request),
                          [&answer](Result<std::string> r) { answer.set_value(std::move(r)); });
    return future.get();
}

struct Part {
    std::uint64_t offset;
    std::size_t size;
};

// An application whose Downloads folder lies in a temporary directory. `home` is declared before
// `t`, so the application's threads stop before the directory is removed. The folder itself is not
// created here.
struct Downloads {
    cv::testing::TempDir home;
    cv::testing::TestApp t;
    fs::path dir = home / "Downloads";
    Downloads() { t.platform.paths_value.download_dir = dir.string(); }

    Result<std::string> send(cv::platform::CommandRequest request) {
        return invoke(t.app, std::move(request));
    }
    // The id of a new save of `total` bytes.
    std::string begin(std::uint64_t total, std::string_view page = own_page) {
        const auto id = send(step({{"x-corvantine-save-step", "begin"},
                                   {"x-corvantine-save-length", std::to_string(total)},
                                   {"x-corvantine-filename", "big.bin"}},
                                  {}, page));
        EXPECT_TRUE(id.has_value()) << id.error();
        // The id arrives as a JSON string, and the quotes are cut off: an answer of four
        // characters, "12" with its quotes, gives substr(1, 2), which is 12. A failed begin is
        // recorded and gives an empty id.
        return id ? id->substr(1, id->size() - 2) : std::string();
    }
    // Cuts the part out of the whole body at its own offset, so the bytes sent always belong to
    // the place they claim.
    Result<std::string> part(const std::string& id, const std::string& body, Part p,
                             std::string_view page = own_page) {
        return part_at(id, std::to_string(p.offset), body.substr(p.offset, p.size), page);
    }
    // Takes the offset as text, which lets the tests send values that are no number, such as
    // "12abc".
    Result<std::string> part_at(const std::string& id, const std::string& offset, std::string bytes,
                                std::string_view page = own_page) {
        return send(step({{"x-corvantine-save-step", "part"},
                          {"x-corvantine-save-id", id},
                          {"x-corvantine-save-offset", offset}},
                         std::move(bytes), page));
    }
    Result<std::string> finish(const std::string& id, std::string_view page = own_page) {
        return send(
            step({{"x-corvantine-save-step", "finish"}, {"x-corvantine-save-id", id}}, {}, page));
    }
    // A folder that was never created counts as empty, since a save refused early may not have
    // made it.
    bool empty() const { return !fs::exists(dir) || fs::is_empty(dir); }
};

// Splits a length into consecutive parts, the last one shorter: 1000 in parts of 400 gives offsets
// 0, 400 and 800 with sizes 400, 400 and 200. A total of 0 gives no parts.
std::vector<Part> parts_of(std::uint64_t total, std::size_t size) {
    std::vector<Part> parts;
    for (std::uint64_t at = 0; at < total; at += size) {
        parts.push_back({at, static_cast<std::size_t>(std::min<std::uint64_t>(size, total - at))});
    }
    return parts;
}

TEST(SaveInParts, PartsSentAtOnceInAnyOrderMakeTheExactFile) {
    Downloads d;
    // The odd 123 bytes make the last part short: 20 parts of 256 KiB and one of 123 bytes, 21 in
    // all.
    const std::string body = pseudo_random_bytes(5 * 1024 * 1024 + 123);
    const std::string id = d.begin(body.size());
    auto parts = parts_of(body.size(), 256 * 1024);
    std::shuffle(parts.begin(), parts.end(), std::mt19937(3));

    constexpr int senders = 4;
    std::vector<std::thread> threads;
    // One list for each sender, all created before the threads start, so the threads append
    // without a lock and no list moves while in use.
    std::vector<std::vector<Result<std::string>>> answers(senders);
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            // Senders take every fourth part from their own start: sender 1 sends 1, 5, 9 and so
            // on. Together they cover each part once.
            for (std::size_t i = s; i < parts.size(); i += senders) {
                answers[s].push_back(d.part(id, body, parts[i]));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& of_sender : answers) {
        for (const auto& answer : of_sender) {
            EXPECT_EQ(answer, Result<std::string>("null"));
        }
    }
    const fs::path saved = d.dir / "big.bin";
    EXPECT_EQ(d.finish(id), Result<std::string>(cv::text::json_string(saved.string())));
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two bodies
    // of five megabytes.
    EXPECT_TRUE(read_text(saved) == body) << "the saved file differs from the body";
    // One entry in the folder means that no working file was left beside the finished one.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.dir), fs::directory_iterator()), 1);
    EXPECT_EQ(d.t.platform.revealed(), std::vector<std::string>{saved.string()});
    // The id is spent.
    EXPECT_EQ(d.finish(id).error().substr(0, 17), "download_unknown:");
}

// A part lost, sent twice, overlapping another, beyond the announced length or malformed fails
// the whole save: the finish answers the first failure and Downloads stays empty.
TEST(SaveInParts, AnyPartOutOfPlaceFailsTheWholeSave) {
    constexpr std::uint64_t total = 1000;
    const std::string body = pseudo_random_bytes(total);
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> parts; // offset text, bytes
        std::string error;
    };
    const auto at = [&](std::uint64_t offset, std::size_t size) {
        return std::pair{std::to_string(offset), body.substr(offset, size)};
    };
    // The messages name the refused part's whole range, not the overlap: 400 to 1000, although
    // only 400 to 600 had arrived. Several rows also send all 1000 bytes correctly, which shows
    // that full coverage does not undo a failure. The 16 MiB + 1 part also exceeds the announced
    // 1000 bytes, yet it is refused for its size, so that check comes first.
    const std::vector<Case> cases = {
        {"a lost part",
         {at(0, 400), at(800, 200)},
         "download_incomplete: 600 of 1000 bytes arrived"},
        {"a repeated part",
         {at(0, 500), at(500, 500), at(500, 500)},
         "download_part_rejected: bytes 500 to 1000 arrived before"},
        {"an overlapping part",
         {at(0, 600), at(400, 600)},
         "download_part_rejected: bytes 400 to 1000 arrived before"},
        {"a part inside another",
         {at(0, 1000), at(10, 5)},
         "download_part_rejected: bytes 10 to 15 arrived before"},
        {"a part beyond the end",
         {at(0, 990), {"990", std::string(20, 'x')}},
         "download_part_rejected: bytes 990 to 1010 lie beyond the announced 1000"},
        {"a part starting beyond the end",
         {{"5000", "x"}, at(0, 1000)},
         "download_part_rejected: bytes 5000 to 5001 lie beyond the announced 1000"},
        {"an empty part", {at(0, 1000), {"0", ""}}, "download_part_rejected: an empty part"},
        {"a negative offset",
         {{"-1", "x"}, at(0, 1000)},
         "download_part_rejected: x-corvantine-save-offset needs a decimal number"},
        {"an offset with trailing text",
         {{"12abc", "x"}},
         "download_part_rejected: x-corvantine-save-offset needs a decimal number"},
        {"a part larger than a part may be",
         {{"0", std::string((16U << 20) + 1, 'x')}},
         "download_part_rejected: a part holds at most 16777216 bytes"},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case, so the checks for an empty folder and for nothing
        // revealed see this save alone.
        Downloads d;
        const std::string id = d.begin(total);
        for (const auto& [offset, bytes] : c.parts) {
            (void)d.part_at(id, offset, bytes);
        }
        // The lost part is left out because a gap shows only at finish. Sending another byte at
        // offset 0 there would be a repeat and would replace the expected error.
        if (c.error.starts_with("download_part_rejected")) {
            // Once failed, every further part is refused with the same failure.
            EXPECT_EQ(d.part_at(id, "0", "x"), Result<std::string>(cv::fail(c.error))) << c.what;
        }
        EXPECT_EQ(d.finish(id), Result<std::string>(cv::fail(c.error))) << c.what;
        EXPECT_TRUE(d.empty()) << c.what;
        EXPECT_TRUE(d.t.platform.revealed().empty()) << c.what;
    }
}

TEST(SaveInParts, MalformedStepsAreRefusedWithoutWritingAnything) {
    struct Case {
        std::map<std::string, std::string> headers;
        std::string error;
    };
    // 17179869185 is one byte more than 16 GiB and is too large, while the 23-digit length does
    // not fit in 64 bits and so is refused as no number. A missing id and an unknown id have
    // different errors.
    const std::vector<Case> cases = {
        {{{"x-corvantine-save-step", "begin"}},
         "download_part_rejected: x-corvantine-save-length needs a decimal number"},
        {{{"x-corvantine-save-step", "begin"}, {"x-corvantine-save-length", "1e6"}},
         "download_part_rejected: x-corvantine-save-length needs a decimal number"},
        {{{"x-corvantine-save-step", "begin"},
          {"x-corvantine-save-length", "99999999999999999999999"}},
         "download_part_rejected: x-corvantine-save-length needs a decimal number"},
        {{{"x-corvantine-save-step", "begin"}, {"x-corvantine-save-length", "17179869185"}},
         "download_too_large: a download holds at most 17179869184 bytes"},
        {{{"x-corvantine-save-step", "part"}, {"x-corvantine-save-offset", "0"}},
         "download_part_rejected: x-corvantine-save-id is missing"},
        {{{"x-corvantine-save-step", "finish"}, {"x-corvantine-save-id", "no-such-save"}},
         "download_unknown: no download is being saved under no-such-save"},
        {{{"x-corvantine-save-step", "resume"}, {"x-corvantine-save-id", "1"}},
         "download_part_rejected: unknown step resume"},
    };
    for (const auto& c : cases) {
        Downloads d;
        EXPECT_EQ(d.send(step(c.headers, "x")), Result<std::string>(cv::fail(c.error)));
        EXPECT_TRUE(d.empty());
    }
}

// Every step passes the access decision: a page from elsewhere can neither open a save nor
// slip bytes into one the app's own page is sending, nor close it.
TEST(SaveInParts, APageFromAnotherOriginReachesNoStep) {
    Downloads d;
    // This answer comes from the access decision, before the dispatcher looks at the step.
    const std::string refused = "Command save_download not allowed by ACL";
    EXPECT_EQ(d.send(step({{"x-corvantine-save-step", "begin"}, {"x-corvantine-save-length", "10"}},
                          {}, foreign_page)),
              Result<std::string>(cv::fail(refused)));

    const std::string body = pseudo_random_bytes(2000);
    const std::string id = d.begin(body.size());
    // The foreign bytes aim at offset 0 of a save that is really open, under its correct id, so
    // knowing the id does not help.
    EXPECT_EQ(d.part_at(id, "0", std::string(1000, 'F'), foreign_page),
              Result<std::string>(cv::fail(refused)));
    EXPECT_EQ(d.finish(id, foreign_page), Result<std::string>(cv::fail(refused)));
    // Acceptance at offset 0 proves that the foreign part left no trace; otherwise the answer
    // would be that these bytes arrived before. The finish below likewise proves that the foreign
    // finish did not close the save.
    EXPECT_EQ(d.part(id, body, {0, 1000}), Result<std::string>("null"));
    EXPECT_EQ(d.part(id, body, {1000, 1000}), Result<std::string>("null"));
    ASSERT_TRUE(d.finish(id).has_value());
    EXPECT_TRUE(read_text(d.dir / "big.bin") == body);
}

// Files of `dir` this process holds open, named or not (an unnamed file in the making shows as
// "<dir>/#<inode> (deleted)").
std::size_t open_files_in(const fs::path& dir) {
    std::size_t count = 0;
    // On Linux this directory holds one symbolic link for each open descriptor, pointing at the
    // file. A link that cannot be read, for instance because its descriptor has just closed, is
    // skipped through the error code.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(fd.path(), ec);
        // The added slash keeps out the folder itself and neighbours whose names merely begin the
        // same way.
        count += !ec && target.string().starts_with(dir.string() + "/") ? 1 : 0;
    }
    return count;
}

// A reload (or any new document in the window) ends the saves the old page began: their files
// close and go, their space is free again, and the new page has every place.
TEST(SaveInParts, EndWithThePageThatBeganThem) {
    Downloads d;
    auto& window = d.t.platform.main();
    // Connects the window to the saves: without this callback, loading a page here would leave
    // them open.
    window.on_page_replaced(cv::commands::end_page_saves);
    // Saves are process-wide: none left by another case.
    window.load_page();
    std::vector<std::string> ids;
    // Eight saves of 1 MiB each take all the places. Nothing is sent to them, so an announced save
    // holds its place and its open file from the begin step on.
    for (int i = 0; i < 8; ++i) {
        ids.push_back(d.begin(1 << 20));
    }
    // One byte is enough to be refused, so the bound is on the number of open saves and not on
    // their size.
    const auto ninth =
        d.send(step({{"x-corvantine-save-step", "begin"}, {"x-corvantine-save-length", "1"}}));
    ASSERT_FALSE(ninth.has_value());
    EXPECT_TRUE(ninth.error().starts_with("download_busy: ")) << ninth.error();
    EXPECT_EQ(open_files_in(d.dir), 8u);

    window.load_page();
    EXPECT_EQ(open_files_in(d.dir), 0u);
    EXPECT_TRUE(fs::is_empty(d.dir));
    // The old ids are forgotten, not marked as failed, so a late part from the former page gets
    // the answer for an unknown save.
    for (const auto& id : ids) {
        const auto late = d.part_at(id, "0", "a");
        ASSERT_FALSE(late.has_value());
        EXPECT_TRUE(late.error().starts_with("download_unknown: ")) << late.error();
    }
    // All eight places must be free again; begin itself reports a failure if one is not.
    for (int i = 0; i < 8; ++i) {
        d.begin(1 << 20);
    }
    // Leaving for a foreign page ends the saves just as a reload does.
    window.load_page(std::string(foreign_page));
    EXPECT_EQ(open_files_in(d.dir), 0u);
}

// Drives DownloadParts without an application, so a test can choose its own limits. `dir` is
// declared first and therefore outlives `parts` and the files it holds.
struct Registry {
    cv::testing::TempDir dir;
    cv::commands::DownloadParts parts;
    explicit Registry(cv::commands::PartLimits limits) : parts(limits) {}
    Result<std::string> begin(std::uint64_t total) {
        return parts.begin(
            total, [&] { return cv::commands::DownloadFile::create(dir.path(), "f", total); });
    }
};

TEST(DownloadParts, OpenSavesAreBoundedAndAbandonedOnesGiveWay) {
    using namespace std::chrono_literals;
    const std::string busy =
        "download_busy: too many downloads are being saved at once; try again when one has "
        "finished";
    {
        // With a single place and an hour of allowed idleness, the first save cannot be dropped,
        // so the second is refused until the first has finished.
        Registry r({.max_total = 100, .max_part = 10, .max_open = 1, .idle = 1h});
        const auto first = r.begin(1);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(r.begin(1), Result<std::string>(cv::fail(busy)));
        EXPECT_EQ(r.parts.part(*first, 0, "a"), cv::Status());
        EXPECT_TRUE(r.parts.finish(*first).has_value());
        EXPECT_TRUE(r.begin(1).has_value());
        // The save begun just above holds the only place again, yet the answer is about size: the
        // length is checked before the free places.
        EXPECT_EQ(r.begin(101),
                  Result<std::string>(cv::fail("download_too_large: a download holds at most "
                                               "100 bytes")));
    }
    {
        // A save idle for the whole allowance is dropped when a new one needs its place.
        Registry r({.max_total = 100, .max_part = 10, .max_open = 1, .idle = 0ms});
        // With an allowance of zero, a save counts as abandoned at once, so the next begin takes
        // its place without any waiting in the test.
        const auto abandoned = r.begin(1);
        ASSERT_TRUE(abandoned.has_value());
        const auto next = r.begin(1);
        ASSERT_TRUE(next.has_value());
        // A new id keeps late parts of the dropped save from landing in its successor.
        EXPECT_NE(*next, *abandoned);
        EXPECT_EQ(r.parts.part(*abandoned, 0, "a").error().substr(0, 17), "download_unknown:");
        // The second save is still open at this point, so an empty folder shows both that the
        // dropped file is gone and that a file in the making is not listed under a name.
        EXPECT_TRUE(fs::is_empty(r.dir.path()));
    }
}

} // namespace
