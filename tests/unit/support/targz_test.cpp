/*
 * Builds gzip'd tar archives, mostly in memory, unpacks them with `targz::unpack` into temporary
 * folders and checks both the result and what is on the disk afterwards. `make_tgz` turns a list
 * of `Entry` values into archive bytes, which lets a test case be one table row. The tests cover
 * ordinary packages, entries that reach outside the target folder, damaged bytes and the limits on
 * size and entry count. Refusals are recognised by the error codes of `targz`.
 */
#include "support/targz.h"
#include "tests/support/signing.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace cv;
namespace fs = std::filesystem;

// One archive member. The defaults describe a regular file with mode 0644, so many rows give no
// more than a path, a type and content.
struct Entry {
    std::string path;
    mode_t type = AE_IFREG;
    std::string content; // the file's bytes, or a link's target
    mode_t mode = 0644;
    // Takes precedence over `type`: the entry is written as a hard link to the archive path in
    // `content`, with no data of its own.
    bool hardlink = false;
};

// A gzip'd tar written by libarchive, so that entries can carry any name a hostile archive
// might.
std::string make_tgz(const std::vector<Entry>& entries) {
    // libarchive writes into this buffer and cannot grow it, so the compressed archive has to fit
    // in 1 MiB. The 80 MiB of zeros used below fit because gzip shrinks them that far.
    std::string out(1 << 20, '\0');
    std::size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        if (e.hardlink) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            archive_entry_set_size(entry, 0);
        } else {
            archive_entry_set_filetype(entry, e.type);
            if (e.type == AE_IFLNK) {
                archive_entry_set_symlink(entry, e.content.c_str());
            }
            // The size is part of the header and has to be set before the header is written.
            // Links, folders and fifos carry no data, so theirs is 0.
            archive_entry_set_size(
                entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
        }
        archive_write_header(a, entry);
        if (!e.hardlink && e.type == AE_IFREG) {
            archive_write_data(a, e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing flushes the end of the tar and gzip streams and brings `used` to its final value, so
    // the buffer can be cut to size only after this.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

// Lists paths relative to `dir`, at every depth. They are sorted because directory iteration has
// no fixed order. Links to folders are listed but not entered.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        names.push_back(e.path().lexically_relative(dir).string());
    }
    std::ranges::sort(names);
    return names;
}

TEST(Targz, UnpacksFilesFoldersAndLinksThatStayInside) {
    cv::testing::TempDir dir;
    fs::create_directory(dir / "out");
    // A symlink target counts from the link's own folder: `../../corvantine-drovik` in
    // `Corvantine/resources/drovik` leads to `Corvantine/corvantine-drovik`, which is inside. A
    // hard link target counts from the root of the archive instead, hence the full path for
    // `copy.json`.
    const auto archive = make_tgz({
        {"Corvantine/", AE_IFDIR, "", 0755},
        {"Corvantine/corvantine-drovik", AE_IFREG, "#!/bin/sh\necho new\n", 04755},
        {"./Corvantine/resources/drovik/BUILD.json", AE_IFREG, "{\"commit\":\"abc\"}"},
        {"Corvantine/resources/current", AE_IFLNK, "drovik"},
        {"Corvantine/resources/drovik/up", AE_IFLNK, "../../corvantine-drovik"},
        {"Corvantine/copy.json", AE_IFREG, "Corvantine/resources/drovik/BUILD.json", 0644, true},
    });
    ASSERT_TRUE(targz::unpack(archive, dir / "out").has_value());

    const auto root = dir / "out" / "Corvantine";
    EXPECT_EQ(cv::testing::read_text(root / "corvantine-drovik"), "#!/bin/sh\necho new\n");
    const auto mode = fs::status(root / "corvantine-drovik").permissions();
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(mode & fs::perms::set_uid, fs::perms::none); // set-id bits are not restored
    EXPECT_EQ(fs::read_symlink(root / "resources/current"), "drovik");
    EXPECT_EQ(cv::testing::read_text(root / "resources/current/BUILD.json"),
              "{\"commit\":\"abc\"}");
    EXPECT_EQ(cv::testing::read_text(root / "resources/drovik/up"), "#!/bin/sh\necho new\n");
    // A count of 2 shows that both names share one file; a plain copy would have 1.
    EXPECT_EQ(fs::hard_link_count(root / "copy.json"), 2u);
}

TEST(Targz, ReadsWhatTheTarProgramWrites) {
    cv::testing::TempDir dir;
    cv::testing::write_text(dir / "src/Corvantine/corvantine-drovik", "binary");
    cv::testing::write_text(dir / "src/Corvantine/resources/icons/icon.png", "png");
    // Packing `.` puts a `./` entry for the root first and `./` before each name. Unpacking has to
    // accept both without adding a name of its own.
    cv::testing::run_ok("tar",
                        {"-C", (dir / "src").string(), "-czf", (dir / "p.tar.gz").string(), "."});
    fs::create_directory(dir / "out");
    ASSERT_TRUE(targz::unpack(cv::testing::read_text(dir / "p.tar.gz"), dir / "out").has_value());
    EXPECT_EQ(names_in(dir / "out"),
              (std::vector<std::string>{"Corvantine", "Corvantine/corvantine-drovik",
                                        "Corvantine/resources", "Corvantine/resources/icons",
                                        "Corvantine/resources/icons/icon.png"}));
}

// Each archive tries to reach outside "out": the neighbour folder "escape" must stay empty and
// nothing else may appear beside "out".
TEST(Targz, RefusesEntriesThatReachOutside) {
    cv::testing::TempDir dir;
    const auto escape = (dir / "escape").string();
    // Checking link targets as text is not enough. `Corvantine/b` points to `.`, so `b/../..` read
    // from `Corvantine` ends one level above "out", although the text `Corvantine/b/../..` seems
    // to shorten to "out" itself. In the row with the other order, `a` looks harmless when it is
    // made and leads outside only once `b` exists.
    const std::vector<std::pair<const char*, std::vector<Entry>>> cases = {
        {"absolute path", {{escape + "/abs", AE_IFREG, "x"}}},
        {"dot-dot", {{"../escape/dotdot", AE_IFREG, "x"}}},
        {"inner dot-dot", {{"Corvantine/../../escape/inner", AE_IFREG, "x"}}},
        {"symlink to an absolute path", {{"Corvantine/l", AE_IFLNK, "/etc"}}},
        {"symlink climbing out", {{"Corvantine/l", AE_IFLNK, "../../escape"}}},
        {"write through a symlink", {{"l", AE_IFLNK, "../escape"}, {"l/through", AE_IFREG, "x"}}},
        {"symlink climbing out of another link",
         {{"Corvantine/b", AE_IFLNK, "."}, {"Corvantine/a", AE_IFLNK, "b/../.."}}},
        {"link chain made in the other order", {{"a", AE_IFLNK, "b/.."}, {"b", AE_IFLNK, "."}}},
        {"hard link out", {{"h", AE_IFREG, "../escape/x", 0644, true}}},
        {"hard link to a symlink", {{"d/l", AE_IFLNK, "../x"}, {"h", AE_IFREG, "d/l", 0644, true}}},
        {"fifo", {{"Corvantine/fifo", AE_IFIFO, ""}}},
    };
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        // Each case starts with an empty "out", so links from the case before cannot affect it.
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "escape");
        const auto result = targz::unpack(make_tgz(entries), dir / "out");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), targz::invalid_format);
        EXPECT_TRUE(fs::is_empty(dir / "escape"));
        // The two are "out" and "escape"; a third would be something written beside them.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
}

TEST(Targz, RefusesBytesThatAreNoArchive) {
    cv::testing::TempDir dir;
    std::string broken = make_tgz({{"Corvantine/a", AE_IFREG, std::string(5000, 'a')}});
    // Half of the stream starts as proper gzip and then ends too early, so the fault shows only
    // while reading, unlike the text that is no archive from its first byte.
    broken.resize(broken.size() / 2);
    for (const std::string& bytes : {std::string("not an archive at all"), broken}) {
        const auto result = targz::unpack(bytes, dir.path());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), targz::invalid_format);
    }
}

// A signed package is still outside input to the disk: a small one that expands without end, or
// holds a flood of files, is refused before it fills the disk.
TEST(Targz, StopsAtTheSizeAndFileCountLimits) {
    const std::string bomb =
        make_tgz({{"Corvantine/zeros", AE_IFREG, std::string(80 << 20, '\0')}});
    // Keeps the case meaningful: the input itself is small, so its size alone gives no reason to
    // refuse it.
    ASSERT_LT(bomb.size(), 1u << 20);
    std::vector<Entry> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.push_back({"Corvantine/f" + std::to_string(i), AE_IFREG, "x"});
    }
    const targz::Limits ten_files{.max_entries = 10};
    // The two rows that use this lie on either side of `base_bytes`: 2 MiB of content is twice
    // that value, 512 KiB is half of it.
    const targz::Limits small{.max_bytes = 1 << 30, .base_bytes = 1 << 20, .max_ratio = 10};
    struct Case {
        const char* name;
        std::string archive;
        targz::Limits limits;
        // `std::nullopt` means that the archive must unpack. The rows with 10 and 11 files test
        // both sides of `max_entries`, where exactly 10 is still allowed.
        std::optional<std::string_view> refused; // the error code
    };
    const std::vector<Case> cases = {
        {"80 MiB from a few KiB, default limits", bomb, {}, targz::too_large},
        {"over a small budget", make_tgz({{"Corvantine/a", AE_IFREG, std::string(2 << 20, 'a')}}),
         small, targz::too_large},
        {"within a small budget", make_tgz({{"Corvantine/a", AE_IFREG, std::string(1 << 19, 'a')}}),
         small, std::nullopt},
        {"one file too many", make_tgz(eleven), ten_files, targz::too_many_entries},
        {"as many files as allowed", make_tgz({eleven.begin(), eleven.end() - 1}), ten_files,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::testing::TempDir dir;
        const auto result = targz::unpack(c.archive, dir.path(), c.limits);
        if (!c.refused) {
            EXPECT_TRUE(result.has_value()) << result.error();
            continue;
        }
        ASSERT_FALSE(result.has_value());
        // Limit errors carry details after the code and a colon, so only the start is compared.
        EXPECT_TRUE(result.error().starts_with(std::string(*c.refused) + ": ")) << result.error();
        std::uintmax_t written = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            written += e.is_regular_file() ? e.file_size() : 0;
        }
        // Files may remain after a refusal, but together they must not exceed the budget for an
        // archive of this size. This shows that the limit works during unpacking and not after it.
        EXPECT_LE(written, c.limits.bytes_for(c.archive.size()));
    }
}

} // namespace
