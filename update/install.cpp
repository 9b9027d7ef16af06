/*
 * Turns a downloaded package into the installed bundle. install_package first settles the
 * signature and the version it names, then unpacks into a temporary folder beside the bundle,
 * checks the layout and swaps the two folders. After the swap the temporary folder holds the old
 * bundle, which keep_previous moves out before TempDir's destructor deletes what is left.
 */
#include "update/install.h"

#include "shell/log.h"
#include "support/targz.h"
#include "support/text.h"
#include "update/rollback.h"
#include "update/semver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace cv::update {

namespace {

namespace fs = std::filesystem;

// A folder beside the bundle, removed with whatever it holds when the install ends: the unpacked
// bundle after a failure, the old bundle after a success.
class TempDir {
  public:
    // Sharing the bundle's parent normally keeps both on one file system, which the later renames
    // need. mkdtemp fills in the six X in place, so a bundle `corv` gives a folder such as
    // `.corv-update-a1B2c3`.
    static Result<TempDir> beside(const fs::path& bundle) {
        std::string pattern =
            (bundle.parent_path() / ("." + bundle.filename().string() + "-update-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return fail(std::string(no_temp_dir));
        }
        return TempDir(fs::path(pattern));
    }
    // The source's path is emptied, so its destructor removes nothing and the folder has one
    // owner.
    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
            if (ec) {
                append_log("update", "could not remove " + path_.string() + ": " + ec.message());
            }
        }
    }
    const fs::path& path() const { return path_; }

  private:
    explicit TempDir(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// The package's one top folder, holding an executable file named like the running one.
Result<fs::path> unpacked_bundle(const fs::path& dir, const fs::path& executable_name) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec || it == fs::directory_iterator()) {
        return fail(std::string(binary_not_found));
    }
    // is_directory follows links, so a link to a folder needs its own refusal.
    if (!it->is_directory() || it->is_symlink()) {
        return fail(std::string(binary_not_found));
    }
    const fs::path top = it->path();
    if (it.increment(ec); ec || it != fs::directory_iterator()) {
        return fail(std::string(binary_not_found));
    }
    struct stat st {};
    const auto binary = top / executable_name;
    // lstat does not follow a link, so the executable must itself be a regular file that its owner
    // may run.
    if (::lstat(binary.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
        return fail(std::string(binary_not_found));
    }
    return top;
}

// Moves the replaced bundle to `previous`; an older previous bundle goes into `trash`. The new
// bundle is in place already, so a failure here only costs the rollback, and is logged.
void keep_previous(const fs::path& old_bundle, const fs::path& previous, const fs::path& trash) {
    std::error_code ec;
    // A missing previous bundle sets `ec` too, and is no failure.
    const bool older = fs::exists(fs::symlink_status(previous, ec));
    ec.clear();
    // The older bundle has to leave first, since a rename cannot replace a folder that still holds
    // files. If that move fails, the old bundle stays in `trash` and is deleted with it.
    if (older) {
        fs::rename(previous, trash / "older", ec);
    }
    if (!ec) {
        fs::rename(old_bundle, previous, ec);
    }
    if (ec) {
        append_log("update", "could not keep the previous bundle: " + ec.message());
    }
}

} // namespace

Status check_signed_version(std::string_view comment, std::string_view version) {
    std::string_view named;
    // `corvantine 1.4.0 linux-x86_64` yields `1.4.0`. The space after the name is required, so
    // `corvantine2 1.4.0` names no version; without a platform the rest of the text is the
    // version.
    if (comment.starts_with(signed_name) && comment.substr(signed_name.size()).starts_with(' ')) {
        named = comment.substr(signed_name.size() + 1);
        named = named.substr(0, named.find(' '));
    }
    const auto signed_version = parse_version(named);
    const auto announced = parse_version(version);
    if (signed_version && announced && compare(*signed_version, *announced) == 0) {
        return {};
    }
    return fail("signed_version_mismatch: the signature names " +
                (named.empty() ? std::string("no version") : text::excerpt(named)) +
                ", the release service " + std::string(version));
}

Result<fs::path> install_package(std::string_view package, std::string_view signature,
                                 std::string_view version, const minisign::PublicKey& key,
                                 const fs::path& executable) {
    const auto decoded = minisign::decode_signature(signature);
    if (!decoded) {
        return fail(decoded.error());
    }
    // The comment is read for its version only after this check, since until then nothing shows
    // that the key's holder signed it.
    if (auto verified = minisign::verify(key, *decoded, package); !verified) {
        return fail(verified.error());
    }
    if (auto named = check_signed_version(decoded->trusted_comment, version); !named) {
        return fail(named.error());
    }
    const fs::path bundle = executable.parent_path();
    // `/corv` is refused because its folder `/` has no name to build the temporary folder's from,
    // and a bare `corv` because it has no folder.
    if (!executable.has_filename() || bundle.empty() || !bundle.has_filename()) {
        return fail(std::string(no_extract_path));
    }
    auto temp = TempDir::beside(bundle);
    if (!temp) {
        return fail(temp.error());
    }
    if (auto unpacked = targz::unpack(package, temp->path()); !unpacked) {
        return fail(unpacked.error());
    }
    const auto fresh = unpacked_bundle(temp->path(), executable.filename());
    if (!fresh) {
        return fail(fresh.error());
    }
    // One exchange: the old bundle moves into the temporary folder.
    if (::renameat2(AT_FDCWD, fresh->c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
        return fail("could not replace " + bundle.string() + ": " +
                    std::error_code(errno, std::generic_category()).message());
    }
    // After the exchange the path in `fresh` names the old bundle, while `bundle` holds the new
    // one.
    keep_previous(*fresh, BundlePlace::of(executable).previous, temp->path());
    return bundle / executable.filename();
}

} // namespace cv::update
