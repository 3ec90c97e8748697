// The updater: asks the update service whether a newer version is offered,
// downloads an offer and checks its signature.  It runs nothing it downloads:
// this platform has no installer form, so installing answers a clear error.
//
// The manifest address is a template; {{target}}, {{arch}} and
// {{current_version}} are filled with "linux", "x86_64" and the running
// version.  The service answers 204 when nothing is newer, or 200 with
//   {"version": "1.2.3", "notes": "..." | null, "url": "...", "signature": "..."}
// (other members ignored), where `signature` is Base64 of a signature file
// (platform/updater/minisign.h) made with the configured key.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/updater/minisign.h"

namespace mirelo {

// What the application's configuration (or a test host) sets up.
struct UpdaterSettings {
  std::string endpoint;    // manifest address template
  std::string public_key;  // Base64 of a public-key file
};

struct Updater {
  std::string manifest_url;  // the template filled in
  MinisignKey key;
  std::string current_version;
};

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

inline constexpr std::size_t kMaxUpdatePackageBytes = std::size_t{512} << 20;

// Fails with "更新服务未配置" when the endpoint or the key is missing or unusable.
std::expected<Updater, std::string> make_updater(const UpdaterSettings& settings, std::string_view current_version);

// Nothing when no newer version is offered.
std::expected<std::optional<UpdateOffer>, std::string> check_update(const Updater& updater);

// Called once per piece of the download: its length and the announced total
// (a decimal Content-Length), or none.
using DownloadPiece = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

// Downloads the offer into memory, calls `downloaded` once the last piece is
// in, checks the signature, then answers that this platform installs nothing.
// So it always fails; the text says which step stopped it.
std::expected<void, std::string> download_and_install(const Updater& updater, const UpdateOffer& offer,
                                                      const DownloadPiece& on_piece,
                                                      const std::function<void()>& downloaded);

}  // namespace mirelo
