#pragma once
// Downloading a release's installer and proving it comes from us: a
// minisign signature (Ed25519; the prehashed and the legacy kind) checked
// against the updater public key before anything is kept or run, and the
// release's version taken from the signature's trusted comment, never from
// the unsigned manifest alone.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "update/manifest.h"

namespace cv::update {

// The key of a minisign public-key file as base64 of the whole two-line
// text: $CV_UPDATE_PUBKEY, else the key our releases are signed with.
std::string updater_public_key();

// "CorvantaStudioUpdate" in the temporary folder: the downloaded installers
// and the installer's "error.txt". Made owner-only on first use; a folder of
// that name that is someone else's (or a link) is refused, since /tmp is
// shared.
std::filesystem::path update_dir();
Result<std::filesystem::path> ensure_update_dir();

// The manifest's version with everything but ".", digits and ASCII letters
// removed, and the installer's name in the update folder.
std::string file_version(std::string_view version);
std::filesystem::path setup_file_path(const WinUpd& m);

// True only when key and signature decode, their key ids match, the
// signature verifies over the bytes (or their BLAKE2b-512 digest for the
// prehashed kind) and the global signature over the trusted comment.
bool verify_update_signature(std::string_view bytes, std::string_view signature_b64,
                             std::string_view public_key_b64);
// The same over a file, read as a stream for the prehashed kind.
bool verify_update_file(const std::filesystem::path& file, std::string_view signature_b64,
                        std::string_view public_key_b64);

// The release version the signature's trusted comment names ("version
// 1.2.3" or "version:1.2.3" among its words), once the comment's own
// signature verifies with the key; none otherwise.
std::optional<std::string> signed_release_version(std::string_view signature_b64,
                                                  std::string_view public_key_b64);
// The manifest's release as its signature names it: the signed version
// equals the manifest's ("bad_sig" otherwise) and is newer than this
// program ("not_newer" otherwise).
Status check_signed_release(const WinUpd& m, std::string_view public_key_b64);

// No installer is anywhere near this; a larger body fails as "net".
inline constexpr uint64_t kMaxInstallerBytes = uint64_t(1) << 30;

// A verified copy of the manifest's installer reused, else downloaded into
// a hidden partial file, verified and renamed into place (older installers
// then removed). Nothing is fetched unless check_signed_release passes.
// "upd-progress" while `progress`. Errors: "net", "bad_sig", "not_newer",
// the file system's text.
Result<std::filesystem::path> download_update(const WinUpd& m, std::string_view public_key_b64,
                                              bool progress);

// Fetches a newer release ahead of time (no progress events): its version
// once verified, none when the manifest's is not newer.
Result<std::optional<std::string>> upd_prefetch();

}  // namespace cv::update
