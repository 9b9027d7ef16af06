/*
 * Saves downloads through the save_download command and checks the answer, the bytes on disk and
 * the path shown to the user. Each request goes through call() into a TestApp whose Downloads
 * folder lies in a temporary directory, so real files are written. The cases follow a save from
 * start to end: cleaning the wanted name, finding a free one, creating the folder, writing the
 * body, and reporting failures. State carries over between saves that share a folder, which the
 * numbering tests depend on.
 */
#include "commands/download.h"
#include "support/text.h"
#include "tests/unit/commands/call.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cv::testing::call;
using cv::testing::read_text;
using cv::testing::write_text;

// The header is set only when a name is given, so std::nullopt tests a missing header and "" tests
// one that is present but empty.
cv::platform::CommandRequest bytes(std::string body, std::optional<std::string> name) {
    cv::platform::CommandRequest request{.name = "save_download",
                                         .body = std::move(body),
                                         .raw = true,
                                         .headers = {},
                                         .page_url = "corvantine-app://localhost/",
                                         .window_label = "main"};
    if (name) {
        request.headers["x-corvantine-filename"] = *name;
    }
    return request;
}

// The answer for a file saved at `path`: its full path as JSON text.
cv::Result<std::string> saved_at(const fs::path& path) {
    return cv::text::json_string(path.string());
}

// Member order matters: dir is built from home, and the constructor then hands dir to the platform
// of t. The folder itself is not created here, so the first save has to make it.
struct Downloads {
    cv::testing::TempDir home;
    cv::testing::TestApp t;
    fs::path dir = home / "Downloads";
    Downloads() { t.platform.paths_value.download_dir = dir.string(); }
    cv::Result<std::string> save(std::string body, std::optional<std::string> name) {
        return call(t.app, bytes(std::move(body), std::move(name)));
    }
};

// Both slash kinds separate folders, and leading dots and spaces go, so " . . " has nothing left
// and becomes "download". Trailing spaces go too, but a trailing dot stays. An unsupported
// character becomes one underscore however many bytes it has: the four-byte emoji gives a single
// "_". The cut at 120 characters ignores the extension, so 200 letters plus ".pdf" lose it.
TEST(SanitizeDownloadName, KeepsOnlyASafeLastComponent) {
    struct Case {
        std::string wanted;
        std::string clean;
    };
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\me\\report.pdf", "report.pdf"},
        {"..hidden", "hidden"},
        {".bashrc", "bashrc"},
        {" . . ", "download"},
        {"", "download"},
        {"folder/", "download"},
        {"a:b*c.txt", "a_b_c.txt"},
        {"a\tb.txt", "a_b.txt"},
        {"  report (final) - v2.pdf  ", "report (final) - v2.pdf"},
        {"r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x84.pdf", "r_sum_ _.pdf"},
        {"name .", "name ."},
        {std::string(200, 'x') + ".pdf", std::string(120, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cv::commands::sanitize_download_name(c.wanted), c.clean) << c.wanted;
    }
}

TEST(SaveDownload, SavesUnderTheCleanNameAndShowsTheFile) {
    struct Case {
        std::optional<std::string> header;
        std::string file;
    };
    // The accented name shows that a bad header is dropped before cleaning: cleaning alone would
    // give "caf_.txt", not "download". A tab does get through to the cleaning and turns into "_",
    // while a newline leads to the fixed name.
    const std::vector<Case> cases = {
        {std::nullopt, "download"},
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"a\tb.txt", "a_b.txt"},
        {"", "download"},
        // An unencoded accented letter: the header cannot be trusted, the fixed name is used.
        {"caf\xC3\xA9.txt", "download"},
        {"line\nbreak.txt", "download"},
    };
    for (const auto& c : cases) {
        // Each case needs its own folder: four of them expect "download", and in a shared folder
        // the second would be saved as "download (1)".
        Downloads d;
        const std::string body = "content of " + c.file;
        EXPECT_EQ(d.save(body, c.header), saved_at(d.dir / c.file)) << c.file;
        EXPECT_EQ(read_text(d.dir / c.file), body);
        // Comparing the whole list also proves that the file was shown exactly once.
        EXPECT_EQ(d.t.platform.revealed(), std::vector<std::string>{(d.dir / c.file).string()});
    }
}

TEST(SaveDownload, NumbersNamesInsteadOfReplacingFiles) {
    Downloads d;
    struct Case {
        std::optional<std::string> header;
        std::string file;
    };
    // The cases run in order in one folder, each relying on the files before it. The number goes
    // before the last extension, hence "archive.tar (1).gz"; "bashrc" has no dot left after
    // cleaning, so its number goes at the end.
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf"},
        {"report.pdf", "report (1).pdf"},
        {"report.pdf", "report (2).pdf"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"archive.tar.gz", "archive.tar (1).gz"},
        {".bashrc", "bashrc"},
        {".bashrc", "bashrc (1)"},
        {std::nullopt, "download"},
        {std::nullopt, "download (1)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(d.save("body " + std::to_string(i), cases[i].header),
                  saved_at(d.dir / cases[i].file));
    }
    // Read back only after all the saves: each body carries its index, so a later save that
    // replaced an earlier file would show up here.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(read_text(d.dir / cases[i].file), "body " + std::to_string(i)) << cases[i].file;
    }
}

// A link in the way is neither followed nor replaced, even when it leads nowhere.
TEST(SaveDownload, NeverWritesThroughALinkAtTheTargetName) {
    Downloads d;
    fs::create_directories(d.dir);
    // The link's target does not exist, so a check that follows links would call the name free,
    // and a plain creating open would then make elsewhere.pdf outside the folder.
    fs::create_symlink(d.home / "elsewhere.pdf", d.dir / "report.pdf");
    EXPECT_EQ(d.save("body", "report.pdf"), saved_at(d.dir / "report (1).pdf"));
    EXPECT_FALSE(fs::exists(d.home / "elsewhere.pdf"));
    EXPECT_TRUE(fs::is_symlink(d.dir / "report.pdf"));
}

TEST(SaveDownload, AfterTheNumberedNamesUsesTheProcessIdThenFails) {
    Downloads d;
    // Process ids wrap around, so ours may be below 1000; its numbered name is left free so
    // that the first save lands on it either way.
    const int pid = ::getpid();
    write_text(d.dir / "notes.txt", "original");
    // With process id 5000 all 999 numbers are taken and the save falls back to "notes
    // (5000).txt". With process id 42 the only gap is "notes (42).txt", which the ordinary
    // numbering finds.
    for (int n = 1; n <= 999; ++n) {
        if (n != pid) {
            write_text(d.dir / ("notes (" + std::to_string(n) + ").txt"), "original");
        }
    }
    const auto pid_file = d.dir / ("notes (" + std::to_string(pid) + ").txt");
    EXPECT_EQ(d.save("first", "notes.txt"), saved_at(pid_file));
    EXPECT_EQ(read_text(pid_file), "first");

    // The plain name, the 999 numbers and the process id name are now all taken, so the save must
    // fail rather than replace one of them.
    EXPECT_EQ(d.save("second", "notes.txt"),
              cv::Result<std::string>(cv::fail("download_write_failed: File exists")));
    EXPECT_EQ(read_text(pid_file), "first");
    EXPECT_EQ(read_text(d.dir / "notes.txt"), "original");
    // If the process id is 999, that file holds "first", so its neighbour is checked instead.
    EXPECT_EQ(read_text(d.dir / (pid == 999 ? "notes (998).txt" : "notes (999).txt")), "original");
}

TEST(SaveDownload, WritesEveryByteOfTheBody) {
    Downloads d;
    std::string body;
    for (int i = 0; i < 3 * 1024 * 1024; ++i) {
        // 7 and 256 share no factor, so every run of 256 bytes holds each byte value once, zero
        // and newline included. A body treated as a C string or as text would not survive this.
        body += static_cast<char>(i * 7 % 256);
    }
    EXPECT_EQ(d.save(body, "data.bin"), saved_at(d.dir / "data.bin"));
    EXPECT_EQ(read_text(d.dir / "data.bin"), body);

    EXPECT_EQ(d.save("", "empty.txt"), saved_at(d.dir / "empty.txt"));
    EXPECT_EQ(fs::file_size(d.dir / "empty.txt"), 0U);
}

TEST(SaveDownload, ReportsAMissingOrUnusableDownloadsFolder) {
    cv::testing::TempDir home;
    write_text(home / "a-file", "");
    struct Case {
        cv::Result<std::string> dir;
        std::string expected;
    };
    // The first case is the platform's own failure, whose message is kept after the code. In the
    // second the parent is a regular file, so the folder cannot be created.
    const std::vector<Case> cases = {
        {cv::fail("no Downloads folder is configured"),
         "download_dir_unavailable: no Downloads folder is configured"},
        {(home / "a-file/Downloads").string(), "download_dir_unwritable: Not a directory"},
    };
    for (const auto& c : cases) {
        cv::testing::TestApp t;
        t.platform.paths_value.download_dir = c.dir;
        EXPECT_EQ(call(t.app, bytes("x", "x.txt")), cv::Result<std::string>(cv::fail(c.expected)));
        EXPECT_TRUE(t.platform.revealed().empty());
    }
}

// A write that fails half way (here: the file size limit, as a full disk would) fails the save
// and leaves no cut-short file behind.
TEST(SaveDownload, AFailedWriteLeavesNothingInDownloads) {
    Downloads d;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // save can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, as an unprivileged process may raise it again up to the hard
    // one. The 3 MiB body passes the 1 MiB limit part way through.
    small.rlim_cur = 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto saved = d.save(std::string(3 * 1024 * 1024, 'x'), "big.bin");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    // Checked after the limit is restored, because it holds for the whole process and would also
    // hit other files the test run writes.
    EXPECT_EQ(saved, cv::Result<std::string>(cv::fail("download_write_failed: File too large")));
    EXPECT_TRUE(fs::is_empty(d.dir));
    EXPECT_TRUE(d.t.platform.revealed().empty());
}

TEST(SaveDownload, CreatesTheDownloadsFolderWithItsParents) {
    cv::testing::TempDir home;
    cv::testing::TestApp t;
    const auto dir = home / "deep/er/Downloads";
    t.platform.paths_value.download_dir = dir.string();
    EXPECT_EQ(call(t.app, bytes("x", "x.txt")), saved_at(dir / "x.txt"));
}

} // namespace
