/*
 * Runs the whole update against a local HTTPS release service: fetching the manifest, downloading,
 * checking the signature, unpacking, swapping the bundle folder and asking for a restart. The
 * fixture puts an old bundle into a temporary home, and its helpers pack, sign and publish new
 * ones. Tests then compare the events sent through the headless platform, the requests the service
 * received and the files on disk. The service is shared by all tests and keeps its routes, so a
 * test sets them before it starts an update.
 */
#include "config/config.h"
#include "platform/headless/headless.h"
#include "shell/app.h"
#include "shell/restart.h"
#include "tests/unit/update/release_service.h"
#include "update/flow.h"
#include "update/rollback.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

using namespace cv;
using nlohmann::json;
namespace fs = std::filesystem;

// The placeholders go into the endpoints as they stand; nothing in these tests fills them in.
constexpr const char* query =
    "?target={{target}}&arch={{arch}}&current_version={{current_version}}";

// Every file and link under `dir` with its bytes or target: a bundle before and after must match
// byte for byte when an install fails.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const auto name = e.path().lexically_relative(dir).string();
        // Links come first because `is_regular_file` follows them: a link to a file would
        // otherwise be recorded as the file, and one that had been replaced by a copy would go
        // unnoticed.
        if (e.is_symlink()) {
            out[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            out[name] = cv::testing::read_text(e.path());
        } else {
            out[name] = "dir";
        }
    }
    return out;
}

// Names the direct children only, in no fixed order, so a caller that expects several has to sort
// them.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

// Gives each test a fresh home, bundle, app and settings, while the two signing keys are made once
// for the suite. The usual order in a test is `make_package`, `sign`, `publish`, then the update,
// because the signature covers the package bytes and the manifest carries the signature.
class UpdateFlow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The folder has to exist before the keys, which are generated inside it, and is deleted
        // after them.
        keys_ = new cv::testing::TempDir;
        release_key_ = new cv::testing::SigningKey(
            cv::testing::SigningKey::generate(keys_->path(), "release"));
        other_key_ =
            new cv::testing::SigningKey(cv::testing::SigningKey::generate(keys_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete release_key_;
        delete other_key_;
        delete keys_;
    }

    void SetUp() override {
        // Both endpoints lead to the same service. `publish` gives only `/a` a route, so `/b`
        // answers 404 unless a test sets it.
        config.release_endpoints = {service.origin() + "/a" + query,
                                    service.origin() + "/b" + query};
        // The folder name matters: an update is refused when the executable does not lie in an
        // `Applications` folder.
        bundle = dir / "home" / "Applications" / "Corvantine";
        cv::testing::write_text(bundle / "corvantine-drovik", "old shell");
        cv::testing::write_text(bundle / "resources/drovik/BUILD.json", "{\"commit\":\"old\"}");
        // The public key is passed as base64 of the whole key file text, and the CA file lets the
        // client accept the certificate of the local service.
        settings = {cv::testing::base64(release_key_->public_text()), bundle / "corvantine-drovik",
                    service.ca_file()};
        (void)take_restart_request();
    }

    // A package of the bundle folder "Corvantine" with `files`, made by tar; returns its bytes.
    std::string make_package(const std::map<std::string, std::string>& files) {
        const auto stage = dir / "stage";
        // Removes what an earlier call staged, or its files would end up in this package as well.
        fs::remove_all(stage);
        for (const auto& [name, content] : files) {
            // The same notation as in `snapshot`: `-> drovik` makes a link to `drovik`. The parent
            // folder is made by hand because `create_symlink` does not create it.
            if (content.starts_with("-> ")) {
                fs::create_directories((stage / "Corvantine" / name).parent_path());
                fs::create_symlink(content.substr(3), stage / "Corvantine" / name);
            } else {
                cv::testing::write_text(stage / "Corvantine" / name, content);
            }
        }
        // One test packs a bundle without the executable, and setting permissions on a missing
        // file would throw.
        if (fs::exists(stage / "Corvantine/corvantine-drovik")) {
            fs::permissions(stage / "Corvantine/corvantine-drovik", fs::perms::owner_all,
                            fs::perm_options::add);
        }
        // Packs the folder by name, so that every entry begins with `Corvantine`.
        cv::testing::run_ok(
            "tar", {"-C", stage.string(), "-czf", (dir / "package.tar.gz").string(), "Corvantine"});
        return cv::testing::read_text(dir / "package.tar.gz");
    }

    // Serves `package` at /pkg with a manifest at /a naming `version`, signed as `sign` says.
    void publish(const std::string& package, const std::string& signature_b64,
                 const std::string& version = "0.4.0", json notes = "Faster.") {
        // The package is served from a file because its bytes are not valid UTF-8 and could not go
        // into the JSON that describes the routes.
        cv::testing::write_text(dir / "served.tar.gz", package);
        // Names one platform, so the tests that install need to run on x86-64 Linux.
        json manifest = {{"version", version},
                         {"platforms",
                          {{"linux-x86_64",
                            {{"url", service.origin() + "/pkg"}, {"signature", signature_b64}}}}}};
        // With null the key is left out of the manifest altogether; the "available" event then
        // shows `"notes":null`.
        if (!notes.is_null()) {
            manifest["notes"] = notes;
        }
        // Replaces all routes and empties the service's list of requests.
        service.set_routes({{"/a", {{"body", manifest.dump()}}},
                            {"/pkg", {{"bodyFile", (dir / "served.tar.gz").string()}}}});
    }

    // The signature file's text for `package`, made by minisign, with the trusted comment the
    // release builder writes for `version`.
    std::string sign(const std::string& package, const cv::testing::SigningKey& key,
                     bool legacy = false, const std::string& version = "0.4.0") {
        // The update compares the version in this comment with the one in the manifest. A test
        // that publishes another version has to pass it here too, or the update ends with
        // `signed_version_mismatch`.
        return sign_with_comment(package, key, legacy, "corvantine " + version + " linux-x86_64");
    }
    std::string sign_with_comment(const std::string& package, const cv::testing::SigningKey& key,
                                  bool legacy, const std::string& comment) {
        // minisign signs files, so the bytes are written out first. `legacy` selects a signature
        // over the package itself instead of over its hash.
        cv::testing::write_text(dir / "to-sign", package);
        return key.sign(dir / "to-sign", legacy, comment);
    }

    // The events sent since the `from`th.
    std::vector<json> events(std::size_t from = 0) const {
        std::vector<json> out;
        const auto all = platform.emitted();
        for (auto i = from; i < all.size(); ++i) {
            // Checked here so that every test reading events through this helper also confirms
            // their channel.
            EXPECT_EQ(all[i].first, "corvantine-update");
            out.push_back(json::parse(all[i].second));
        }
        return out;
    }

    // The phases sent since the `from`th event, with repeated "downloading" events shown once.
    std::string phases(std::size_t from = 0) const {
        std::string out;
        for (const auto& e : events(from)) {
            const auto phase = e["phase"].get<std::string>();
            // Compares with the end of the text so far: after "checking available downloading" a
            // second "downloading" is skipped, while "downloaded" is added.
            if (!out.ends_with(phase)) {
                out += (out.empty() ? "" : " ") + phase;
            }
        }
        return out;
    }

    cv::testing::ReleaseService& service = cv::testing::ReleaseService::get();
    // Members are built in the order of declaration. The folder comes first, then the environment
    // variables that point into it, then the app, so that the app never sees the real home.
    cv::testing::TempDir dir;
    // The log and the install identity are looked for under these.
    cv::testing::ScopedEnv home{"HOME", (dir / "home").string()};
    cv::testing::ScopedEnv drovik_home{"DROVIK_HOME", (dir / "drovik-home").string()};
    cv::testing::TestApp test_app;
    // This and the next two are references into `test_app`, which therefore has to stay above
    // them.
    platform::HeadlessPlatform& platform = test_app.platform;
    Config& config = test_app.config;
    App& app = test_app.app;
    fs::path bundle;
    update::UpdateSettings settings;

    // Static and held by pointer because the suite's set-up and tear-down functions run outside
    // any test object; those two functions own them.
    static inline cv::testing::TempDir* keys_ = nullptr;
    static inline cv::testing::SigningKey* release_key_ = nullptr;
    static inline cv::testing::SigningKey* other_key_ = nullptr;
};

TEST_F(UpdateFlow, InstallsASignedNewerPackageAndAsksToRestart) {
    // minisign has two signature formats, and both must install. The second round also starts with
    // the `Corvantine.previous` folder and the record left by the first, so it covers replacing an
    // older backup.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // Scripts are compared from the first one, so those of the round before have to go. The
        // list of emitted events is not cleared; `before` marks where this round starts in it.
        platform.main().clear();
        const auto package = make_package({{"corvantine-drovik", "new shell"},
                                           {"resources/drovik/BUILD.json", "{\"commit\":\"new\"}"},
                                           {"resources/current", "-> drovik"}});
        publish(package, cv::testing::base64(sign(package, *release_key_, legacy)));
        const auto before = platform.emitted().size();

        const auto status = update::install_available_update(app, settings);
        ASSERT_TRUE(status.has_value()) << status.error();

        const auto all = platform.emitted();
        std::vector<std::string> payloads;
        for (auto i = before; i < all.size(); ++i) {
            payloads.push_back(all[i].second);
        }
        // At least one event for each of checking, available, downloading, downloaded and
        // installed. The number of "downloading" events depends on how the data arrives, so events
        // after the first two are counted from the end.
        ASSERT_GE(payloads.size(), 5u);
        // Compared as exact text, because the page receives this string. nlohmann::json sorts
        // object keys, which puts "detail" before "phase".
        EXPECT_EQ(payloads[0], R"({"detail":{},"phase":"checking"})");
        EXPECT_EQ(payloads[1],
                  R"({"detail":{"notes":"Faster.","version":"0.4.0"},"phase":"available"})");
        // The last progress event has to reach the full size, with `downloaded` equal to `total`.
        EXPECT_EQ(payloads[payloads.size() - 3],
                  R"({"detail":{"downloaded":)" + std::to_string(package.size()) + R"(,"total":)" +
                      std::to_string(package.size()) + R"(},"phase":"downloading"})");
        EXPECT_EQ(payloads[payloads.size() - 2], R"({"detail":{},"phase":"downloaded"})");
        EXPECT_EQ(payloads.back(), R"({"detail":{"version":"0.4.0"},"phase":"installed"})");

        // Every event also reaches the page as a DOM event.
        const auto scripts = platform.main().scripts();
        // One script for each event, in the same order.
        ASSERT_EQ(scripts.size(), payloads.size());
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            EXPECT_EQ(scripts[i],
                      "window.dispatchEvent(new CustomEvent('corvantine-update',{detail:" +
                          payloads[i] + "}));");
        }

        // The whole folder is replaced, not merged, so it holds exactly what the package holds,
        // with the link still a link.
        EXPECT_EQ(snapshot(bundle), (std::map<std::string, std::string>{
                                        {"corvantine-drovik", "new shell"},
                                        {"resources", "dir"},
                                        {"resources/current", "-> drovik"},
                                        {"resources/drovik", "dir"},
                                        {"resources/drovik/BUILD.json", "{\"commit\":\"new\"}"}}));
        // The replaced bundle is kept beside the new one, and the new version is on trial.
        auto beside = names_in(bundle.parent_path());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"Corvantine", "Corvantine.previous",
                                                    "Corvantine.update.json"}));
        EXPECT_EQ(cv::testing::read_text(bundle.parent_path() / "Corvantine.previous" /
                                         "corvantine-drovik"),
                  "old shell");
        const auto record =
            update::read_record(bundle.parent_path() / "Corvantine.update.json").value();
        ASSERT_TRUE(record.trial.has_value());
        EXPECT_EQ(record.trial->version, "0.4.0");
        // The version the running app reports, which is also the one in the `user-agent` header
        // checked further down.
        EXPECT_EQ(record.trial->previous, "0.3.69");
        // The new version has 60 seconds from the install. A little of that has passed by now, so
        // the remainder may not exceed 60000 ms, and the lower bound leaves ten seconds for a slow
        // machine.
        const auto left = record.trial->deadline_ms - update::now_ms();
        EXPECT_GT(left, 50000);
        EXPECT_LE(left, 60000);
        // Taking the request also clears it, so each round sees only its own.
        EXPECT_EQ(take_restart_request(), (bundle / "corvantine-drovik").string());
        // The last request is the download, so the manifest was fetched before it.
        EXPECT_EQ(service.requests().back()["headers"]["accept"], "application/octet-stream");

        // The next round starts from the old bundle again.
        cv::testing::write_text(bundle / "corvantine-drovik", "old shell");
    }
}

// Goes through the ways an update can fail and checks the event phases, the exact error text and
// that nothing on disk has changed. One case succeeds, to show that a failing endpoint is skipped
// in favour of the next.
TEST_F(UpdateFlow, FailuresLeaveTheBundleAsItWas) {
    const auto good = make_package({{"corvantine-drovik", "new shell"}});
    const auto good_sig = sign(good, *release_key_);
    auto sig_lines = [&](auto change) {
        std::istringstream in(good_sig);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        change(lines);
        std::string out;
        for (const auto& l : lines) {
            out += l + "\n";
        }
        return cv::testing::base64(out);
    };
    // The link sits two levels deep in the package and climbs four, so it points outside wherever
    // the package is unpacked.
    const std::string evil = make_package(
        {{"corvantine-drovik", "new shell"}, {"resources/escape", "-> ../../../../outside"}});
    const std::string no_binary = make_package({{"resources/readme", "no shell here"}});
    const std::string tampered = [&] {
        auto p = good;
        // Flips a single bit in the middle. The size stays the same, so only the signature can
        // reveal the change.
        p[p.size() / 2] ^= 0x20;
        return p;
    }();
    // The signature is checked once the whole package has arrived, so every refusal for its
    // signature or content comes after these four phases.
    const std::string through_download = "checking available downloading downloaded";

    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string phases;
        // Empty for the case that has to succeed.
        std::string reason;
    };
    // Phases never include "error" here: `install_available_update` returns the reason, and the
    // event for it is sent by the task that `start_install_task` runs.
    const std::vector<Case> cases = {
        {"answer 204",
         [&] {
             service.set_routes({{"/a", {{"status", 204}}}});
         },
         "checking", std::string(update::already_current)},
        {"equal version", [&] { publish(good, cv::testing::base64(good_sig), "0.3.69"); },
         "checking", std::string(update::already_current)},
        {"404 twice", [&] { service.set_routes(json::object()); }, "checking",
         "update_check_failed: Could not fetch a valid release JSON from the remote"},
        {"404, then a manifest",
         [&] {
             publish(good, cv::testing::base64(good_sig));
             // The first endpoint has no route and answers 404, so the manifest must come from the
             // second.
             config.release_endpoints = {service.origin() + "/missing" + query,
                                         service.origin() + "/a" + query};
         },
         "checking available downloading downloaded installed", ""},
        {"http endpoint",
         [&] { config.release_endpoints = {std::string("http://127.0.0.1/a") + query}; },
         "checking",
         "update_check_failed: The configured updater endpoint must use a secure protocol like "
         "`https`."},
        {"manifest that does not fit",
         [&] {
             service.set_routes({{"/a", {{"body", R"({"version":"0.4.0"})"}}}});
         },
         "checking",
         "update_check_failed: invalid release manifest: without `platforms` the manifest needs a "
         "string `url` and `signature`"},
        {"download answers 404",
         [&] {
             publish(good, cv::testing::base64(good_sig));
             // Replaces the routes just published with a manifest in the flat form, where `url`
             // and `signature` stand at the top level. Nothing is served at the address it names,
             // so the unusable signature "x" is never looked at.
             service.set_routes({{"/a",
                                  {{"body", json({{"version", "0.4.0"},
                                                  {"url", service.origin() + "/nothing"},
                                                  {"signature", "x"}})
                                                .dump()}}}});
         },
         "checking available",
         "update_install_failed: Download request failed with status: 404 Not Found"},
        {"another key", [&] { publish(good, cv::testing::base64(sign(good, *other_key_))); },
         through_download,
         "update_install_failed: The signature was created with a different key than the one "
         "provided"},
        {"tampered byte", [&] { publish(tampered, cv::testing::base64(good_sig)); },
         through_download, "update_install_failed: The signature verification failed"},
        {"tampered trusted comment",
         [&] { publish(good, sig_lines([](auto& l) { l[2] = "trusted comment: timestamp:0"; })); },
         through_download, "update_install_failed: The signature verification failed"},
        // Signed for another version: an older package served under a newer number.
        {"signed as an older version",
         [&] { publish(good, cv::testing::base64(sign(good, *release_key_, false, "0.3.0"))); },
         through_download,
         "update_install_failed: signed_version_mismatch: the signature names 0.3.0, the release "
         "service 0.4.0"},
        {"signature that names no version",
         [&] {
             // The signature itself is genuine and made with the right key; only the trusted
             // comment lacks a product and version.
             publish(good, cv::testing::base64(sign_with_comment(good, *release_key_, false,
                                                                 "timestamp:1 file:package")));
         },
         through_download,
         "update_install_failed: signed_version_mismatch: the signature names no version, the "
         "release service 0.4.0"},
        {"signature of another product",
         [&] {
             // The product name has to match as a whole word. `corvantinex` merely begins with it,
             // so the 0.4.0 behind it does not count as a version.
             publish(good, cv::testing::base64(
                               sign_with_comment(good, *release_key_, false, "corvantinex 0.4.0")));
         },
         through_download,
         "update_install_failed: signed_version_mismatch: the signature names no version, the "
         "release service 0.4.0"},
        {"truncated signature", [&] { publish(good, sig_lines([](auto& l) { l.resize(2); })); },
         through_download, "update_install_failed: Invalid encoding in minisign data"},
        {"bad base64", [&] { publish(good, "@@not-base64@@"); }, through_download,
         "update_install_failed: the signature \"@@not-base64@@\" could not be decoded as base64; "
         "it must be the whole contents of the signature file"},
        {"unknown algorithm",
         [&] {
             publish(good, sig_lines([](auto& l) {
                         // A minisign signature decodes to 74 bytes: 2 for the algorithm, 8 for
                         // the key id and 64 for the signature.
                         std::string raw(74, '\0');
                         std::size_t n = 0;
                         sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), 74,
                                           l[1].data(), l[1].size(), nullptr, &n, nullptr,
                                           sodium_base64_VARIANT_ORIGINAL);
                         // Changes the second algorithm byte and nothing else, so the line keeps
                         // its length and is still valid base64. The refusal then comes from the
                         // algorithm and not from the encoding.
                         raw[1] = 'x';
                         l[1] = cv::testing::base64(raw);
                     }));
         },
         through_download, "update_install_failed: Unexpected signature algorithm"},
        {"link out of the bundle",
         [&] { publish(evil, cv::testing::base64(sign(evil, *release_key_))); }, through_download,
         "update_install_failed: invalid updater binary format"},
        {"hostile package with another key: refused before unpacking",
         [&] { publish(evil, cv::testing::base64(sign(evil, *other_key_))); }, through_download,
         "update_install_failed: The signature was created with a different key than the one "
         "provided"},
        {"no executable in the package",
         [&] { publish(no_binary, cv::testing::base64(sign(no_binary, *release_key_))); },
         through_download,
         "update_install_failed: binary for the current target not found in the archive"},
    };
    // Some cases put their own endpoints into `config`, so the usual ones are restored before each
    // case.
    const auto endpoints = config.release_endpoints;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.release_endpoints = endpoints;
        // Has to follow the reset of the endpoints, since it may replace them.
        c.serve();
        // The successful case leaves "new shell" behind; this puts the old text back for the cases
        // after it.
        cv::testing::write_text(bundle / "corvantine-drovik", "old shell");
        // Taken anew for each case, because the successful one also replaces the folder with a
        // package that has no `resources`.
        const auto before = snapshot(bundle);
        const auto sent_before = platform.emitted().size();

        const auto status = update::install_available_update(app, settings);
        EXPECT_EQ(phases(sent_before), c.phases);
        if (c.reason.empty()) {
            EXPECT_TRUE(status.has_value());
            (void)take_restart_request();
            // Back to a bundle without a previous one, as the other cases expect.
            fs::remove_all(bundle.parent_path() / "Corvantine.previous");
            // The record holds the trial of the version just installed, and a later case expects
            // the bundle to be alone in its folder.
            fs::remove(bundle.parent_path() / "Corvantine.update.json");
            continue;
        }
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error(), c.reason);
        EXPECT_EQ(snapshot(bundle), before);
        // No unpacked package, backup or record may stay beside the bundle after a failure.
        EXPECT_EQ(names_in(dir / "home" / "Applications"), std::vector<std::string>{"Corvantine"});
        EXPECT_FALSE(fs::exists(dir / "home" / "outside"));
        // Also clears a request that should not be there, so that one failure does not spread to
        // the next case.
        EXPECT_EQ(take_restart_request(), std::nullopt);
    }
}

// Checks which conditions stop an update before it sends an event or contacts the service. Where
// the guards let it through, the 204 answer ends it as already current, and the counts of phases
// and requests show how far it got.
TEST_F(UpdateFlow, GuardsComeBeforeAnyEventOrRequest) {
    service.set_routes({{"/a", {{"status", 204}}}});
    const std::string outside =
        "not_in_applications: Corvantine is running from outside your Applications folder, so it "
        "cannot update itself. Move it into Applications, open it from there, and update again.";
    struct Case {
        const char* name;
        std::string key;
        // `std::nullopt` stands for a path that could not be found out. The update goes on in that
        // case.
        std::optional<fs::path> executable;
        std::string reason;
        std::string phases;
        std::size_t requests;
    };
    const auto key = settings.public_key;
    const auto current = std::string(update::already_current);
    // The translocated path does contain an `Applications` folder and is refused all the same, and
    // the folder name is compared with its capital letter. The last row is not blank and so passes
    // the first guard; the key is decoded after "checking" is sent but before a request is made,
    // hence one phase and no requests.
    const std::vector<Case> cases = {
        {"blank key", " \n\t", settings.executable, std::string(update::updater_not_configured), "",
         0},
        {"downloads folder", key, dir / "home/Downloads/Corvantine/corvantine-drovik", outside, "",
         0},
        {"translocated", key,
         "/private/var/folders/xy/T/AppTranslocation/1234/d/Applications/Corvantine/"
         "corvantine-drovik",
         outside, "", 0},
        {"lower-case applications", key, "/home/me/applications/Corvantine/corvantine-drovik",
         outside, "", 0},
        {"system Applications folder", key, "/Applications/Corvantine/corvantine-drovik", current,
         "checking", 1},
        {"user's Applications folder", key, settings.executable, current, "checking", 1},
        {"executable unknown", key, std::nullopt, current, "checking", 1},
        {"key that is no key file", "AAAA", settings.executable,
         "updater_unavailable: Invalid encoding in minisign data", "checking", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case because this empties the list of requests counted below.
        service.set_routes({{"/a", {{"status", 204}}}});
        const auto sent_before = platform.emitted().size();
        const auto status =
            update::install_available_update(app, {c.key, c.executable, settings.ca_bundle});
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error(), c.reason);
        EXPECT_EQ(phases(sent_before), c.phases);
        EXPECT_EQ(service.requests().size(), c.requests);
    }
}

TEST_F(UpdateFlow, ReportsProgressPerChunk) {
    // Correctly signed but no archive: the update fails at unpacking, after the events of
    // interest, so its result is ignored.
    const std::string body(2500, 'x');
    for (const bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "with Content-Length" : "without Content-Length");
        publish(body, cv::testing::base64(sign(body, *release_key_)), "0.4.0", nullptr);
        // Setting routes replaces them all, so the manifest route just published is read back from
        // the service's own file and kept, while `/pkg` gets chunks of known size.
        service.set_routes(
            {{"/a", json::parse(cv::testing::read_text(service.dir() / "routes.json"))["/a"]},
             {"/pkg",
              {{"body", body},
               {"chunks", {1000, 1000, 500}},
               {"chunkDelayMs", 150},
               {"contentLength", with_length}}}});
        const auto sent_before = platform.emitted().size();
        (void)update::install_available_update(app, settings);
        const auto sent = events(sent_before);
        // Checking, available, three times downloading, and downloaded.
        ASSERT_GE(sent.size(), 6u);
        const std::string total = with_length ? "2500" : "null";
        EXPECT_EQ(sent[1].dump(),
                  R"({"detail":{"notes":null,"version":"0.4.0"},"phase":"available"})");
        // These events carry the running sum, not the chunk size: 1000, 2000 and then 2500, where
        // `min` cuts off the 3000 of the last step.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sent[2 + i].dump(),
                      R"({"detail":{"downloaded":)" +
                          std::to_string(std::min<std::size_t>(1000 * (i + 1), 2500)) +
                          R"(,"total":)" + total + R"(},"phase":"downloading"})");
        }
        EXPECT_EQ(sent[5]["phase"], "downloaded");
    }
}

// The first request is made without an `install-id` file and must leave the header out entirely,
// not send it empty.
TEST_F(UpdateFlow, SendsTheInstallIdentityOnlyWhenThereIsOne) {
    service.set_routes({{"/a", {{"status", 204}}}});
    (void)update::install_available_update(app, settings);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_FALSE(service.requests()[0]["headers"].contains("x-corvantine-install"));
    EXPECT_EQ(service.requests()[0]["headers"]["user-agent"], "corvantine-updater/0.3.69");

    // The blanks and the line break around the identity must not reach the header.
    cv::testing::write_text(dir / "drovik-home/install-id", "  inst_0123-abc\n");
    service.set_routes({{"/a", {{"status", 204}}}});
    (void)update::install_available_update(app, settings);
    ASSERT_EQ(service.requests().size(), 1u);
    // The same app object picks up the new file, so the identity is read for each update and not
    // kept from the first one.
    EXPECT_EQ(service.requests()[0]["headers"]["x-corvantine-install"], "inst_0123-abc");
}

TEST_F(UpdateFlow, ARolledBackVersionIsNotOfferedAgain) {
    const auto package = make_package({{"corvantine-drovik", "new shell"}});
    publish(package, cv::testing::base64(sign(package, *release_key_)), "0.4.0");
    // The second value lists the versions that were rolled back. 0.4.0 is newer than the running
    // 0.3.69 and would be offered without this entry.
    ASSERT_TRUE(update::write_record(bundle.parent_path() / "Corvantine.update.json",
                                     {std::nullopt, {"0.3.70", "0.4.0"}, std::nullopt}));
    const auto status = update::install_available_update(app, settings);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), update::already_current);
    // The one request is for the manifest; the version is turned down before the package is
    // fetched.
    EXPECT_EQ(service.requests().size(), 1u) << "nothing is downloaded";

    // A newer one than the version that rolled back is offered.
    publish(package, cv::testing::base64(sign(package, *release_key_, false, "0.4.1")), "0.4.1");
    // The same package bytes install under the number 0.4.1, so it is the version that is blocked
    // and not the content.
    EXPECT_TRUE(update::install_available_update(app, settings).has_value());
    (void)take_restart_request();
}

TEST_F(UpdateFlow, WithoutAMainWindowEventsStillGoOut) {
    // No window has this label, so there is no page to run the script in. The event through the
    // platform does not depend on one.
    config.main_window.label = "elsewhere";
    service.set_routes({{"/a", {{"status", 204}}}});
    (void)update::install_available_update(app, settings);
    EXPECT_EQ(phases(), "checking");
    EXPECT_TRUE(platform.main().scripts().empty());
}

// The task sends the failure as the last event; a request while a task runs joins it.
TEST_F(UpdateFlow, TaskSendsTheErrorAndASecondRequestJoinsTheRunningOne) {
    // The delay keeps the first task busy while the second request comes in.
    service.set_routes({{"/a", {{"status", 204}, {"delayMs", 600}}}});
    update::start_install_task(app, settings);
    update::start_install_task(app, settings);
    // Two scripts, one for "checking" and one for "error". The work happens on another thread, so
    // the test has to wait for them before it looks at the events.
    platform.main().wait_for_scripts(2, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the task thread ends
    EXPECT_EQ(phases(), "checking error");
    EXPECT_EQ(events().back()["detail"]["reason"], update::already_current);
    // A second task would have made a request of its own.
    EXPECT_EQ(service.requests().size(), 1u);

    // Once it has ended, a new request runs; a blank key is then reported as an event.
    update::start_install_task(app, {" ", settings.executable, settings.ca_bundle});
    // The count includes the two scripts from before, so this waits for just one more.
    platform.main().wait_for_scripts(3, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(platform.emitted().back().second,
              json({{"detail", {{"reason", update::updater_not_configured}}}, {"phase", "error"}})
                  .dump());
    // A blank key is refused before "checking", so the second run adds a single event.
    EXPECT_EQ(platform.emitted().size(), 3u);
}

TEST_F(UpdateFlow, CommandIsRejectedInABuildWithoutKey) {
    if (!release_key().empty()) {
        // With a key built in, the command would get past the check tested here.
        GTEST_SKIP() << "this build carries a release key";
    }
    // Without a key the caller gets the error directly as the return value, not through an event
    // from a task.
    const auto status = update::install_update(app);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), update::updater_not_configured);
    // Gives a task that was started by mistake time to send an event, which the next check would
    // then see.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(platform.emitted().empty());
}

} // namespace
