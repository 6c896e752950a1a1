// Self-update from the signed release feed: the updater (manifest, download,
// minisign verification, installation by staging and rename) and the four
// update commands that keep the found update in `Pending`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/command.h"
#include "core/state.h"

namespace tarnfeld {

// The updater's build settings. The endpoint holds "{{target}}" and
// "{{arch}}"; the public key is the base64 text of a minisign public key file.
struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;
  std::string current_version;
  // The self-contained install directory to replace; empty means the folder
  // of the running program.
  std::filesystem::path install_dir;
  std::chrono::milliseconds timeout{20000};
};

// The settings the program was built with (TARNFELD_UPDATE_ENDPOINT,
// TARNFELD_UPDATE_PUBKEY, TARNFELD_VERSION), or those a test put in place.
UpdaterSettings updater_settings();
void set_updater_settings_for_testing(std::optional<UpdaterSettings> settings);

// The target name of this build in the release feed.
inline constexpr const char* kUpdateTarget = "linux";
inline constexpr const char* kUpdateArch = "x86_64";

// A newer release found by a check.
struct FoundUpdate {
  std::string version;
  std::string current_version;
  std::string notes;
  int64_t date = 0;  // seconds since 1970, 0 when the release has none
  std::string url;
  std::string signature;  // base64 of the minisign signature file
  UpdaterSettings settings;
};

enum class UpdaterErrorKind {
  no_release,     // no valid manifest, or none for this platform
  network,        // transport failure, time-out, non-success package status
  bad_signature,  // does not verify, wrong key, wrong or missing signed version
  other,          // anything else; its own text is shown
};

struct UpdaterError {
  UpdaterErrorKind kind = UpdaterErrorKind::other;
  std::string text;
};

template <class T>
using UpdaterResult = std::variant<T, UpdaterError>;

// The text the user sees for an updater error.
std::string updater_error_message(const UpdaterError& error);

// Checks the settings (the public key must read).
std::optional<UpdaterError> check_updater_settings(const UpdaterSettings& settings);
// Reads the release manifest, {"version", "notes"?, "pub_date"?,
// "platforms": {"linux-x86_64": {"url", "signature"}}}; none when it offers
// nothing newer than the settings' current version.
UpdaterResult<std::optional<FoundUpdate>> read_manifest(const UpdaterSettings& settings, std::string_view text);
// Fetches the manifest; none when the feed offers nothing newer.
UpdaterResult<std::optional<FoundUpdate>> check_for_update(const UpdaterSettings& settings);
// Downloads and verifies the package, reporting each chunk's length and the
// announced length.
using ChunkProgress = std::function<void(uint64_t chunk_length, std::optional<uint64_t> content_length)>;
UpdaterResult<std::string> download_update(const FoundUpdate& update, const ChunkProgress& progress);
// Verifies the package against the public key and the signed version.
std::optional<UpdaterError> verify_package(const FoundUpdate& update, std::string_view package);
// Unpacks a package (a gzip-compressed tar) into the existing folder
// `staging`, refusing any entry that would land outside it, hard links,
// devices and set-id bits. Fails with the reason.
std::optional<std::string> unpack_package(std::string_view package, const std::filesystem::path& staging);
// The install directory that an update would replace, or why this copy
// cannot replace itself: it carries no install marker (a copy installed by
// the build, which updates by building again), or it may not be written.
// Asked before the download and before the backup as well, so that a copy
// that can never install costs neither.
UpdaterResult<std::filesystem::path> install_target(const UpdaterSettings& settings);
// Verifies again, unpacks beside the install directory and swaps it in.
std::optional<UpdaterError> install_update(const FoundUpdate& update, std::string_view package);

// minisign: verifies `message` against a signature file text and a public
// key file text (both decoded already). On success gives the trusted
// comment.
UpdaterResult<std::string> verify_minisign(std::string_view message, std::string_view signature_file,
                                           std::string_view public_key_file);

// Semantic versions: negative, zero or positive as a is older, equal or newer.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The marker file that a packaged install directory holds.
inline constexpr const char* kInstallMarker = ".tarnfeld-install";

Reply update_check_command(CommandContext& ctx, const Json& args);
Reply update_download_command(CommandContext& ctx, const Json& args);
Reply update_apply_command(CommandContext& ctx, const Json& args);
Reply update_restart_command(CommandContext& ctx, const Json& args);

}  // namespace tarnfeld
