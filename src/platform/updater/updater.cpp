#include "platform/updater/updater.h"

#include <fmt/core.h>

#include <chrono>

#include "base/json_read.h"
#include "platform/http_client.h"
#include "platform/updater/semver.h"

namespace mirelo {

namespace {

#include "platform/updater/texts.inc"

constexpr std::string_view kTarget = "linux";
constexpr std::string_view kArch = "x86_64";
constexpr auto kManifestTimeout = std::chrono::seconds(30);
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
// Bounds a whole download of up to kMaxUpdatePackageBytes.
constexpr auto kDownloadTimeout = std::chrono::minutes(30);

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool is_http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// A decimal Content-Length, or none.
std::optional<std::uint64_t> decimal_length(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<UpdateOffer> parse_offer(std::string_view body) {
  auto doc = parse_json(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto text_member = [&](const char* name) -> const std::string* {
    auto it = doc->find(name);
    return it != doc->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* version = text_member("version");
  const std::string* url = text_member("url");
  const std::string* signature = text_member("signature");
  if (!version || !url || !signature || !parse_semver(*version) || !is_http_url(*url)) return std::nullopt;
  UpdateOffer offer{*version, std::nullopt, *url, *signature};
  if (auto notes = doc->find("notes"); notes != doc->end() && !notes->is_null()) {
    if (!notes->is_string()) return std::nullopt;
    offer.notes = notes->get<std::string>();
  }
  return offer;
}

}  // namespace

std::expected<Updater, std::string> make_updater(const UpdaterSettings& settings, std::string_view current_version) {
  if (settings.endpoint.empty() || settings.public_key.empty() || !is_http_url(settings.endpoint))
    return std::unexpected(std::string(kNotConfigured));
  auto key = parse_minisign_key(settings.public_key);
  if (!key) return std::unexpected(std::string(kNotConfigured));
  std::string url = replace_all(settings.endpoint, "{{target}}", kTarget);
  url = replace_all(std::move(url), "{{arch}}", kArch);
  url = replace_all(std::move(url), "{{current_version}}", current_version);
  return Updater{std::move(url), *key, std::string(current_version)};
}

std::expected<std::optional<UpdateOffer>, std::string> check_update(const Updater& updater) {
  auto client = HttpClient::create();
  if (!client) return std::unexpected(fmt::format(fmt::runtime(kCheckFailed), client.error()));
  HttpRequest request;
  request.url = updater.manifest_url;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = kManifestTimeout;
  request.read_body = [](int status) { return status == 200; };
  request.max_body_bytes = kMaxManifestBytes;
  auto result = std::move(*client).send(request);
  if (!result) return std::unexpected(fmt::format(fmt::runtime(kCheckFailed), result.error().message));
  if (result->status == 204) return std::nullopt;
  if (result->status != 200) return std::unexpected(fmt::format(fmt::runtime(kCheckFailed), result->status_line()));
  if (!result->body) return std::unexpected(fmt::format(fmt::runtime(kCheckFailed), result->body.error().message));

  auto offer = parse_offer(*result->body);
  if (!offer) return std::unexpected(std::string(kBadManifest));
  auto running = parse_semver(updater.current_version);
  if (!running || compare_semver(*parse_semver(offer->version), *running) <= 0) return std::nullopt;
  return offer;
}

std::expected<void, std::string> download_and_install(const Updater& updater, const UpdateOffer& offer,
                                                      const DownloadPiece& on_piece,
                                                      const std::function<void()>& downloaded) {
  auto client = HttpClient::create();
  if (!client) return std::unexpected(client.error());
  HttpRequest request;
  request.url = offer.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.timeout = kDownloadTimeout;
  request.read_body = [](int status) { return status >= 200 && status < 300; };
  request.max_body_bytes = kMaxUpdatePackageBytes;
  request.on_body_piece = [&](std::string_view piece, const std::vector<HttpHeader>& headers) {
    on_piece(piece.size(), decimal_length(find_header(headers, "Content-Length")));
  };
  auto result = std::move(*client).send(request);
  if (!result) return std::unexpected(result.error().message);
  if (result->status < 200 || result->status >= 300)
    return std::unexpected(fmt::format(fmt::runtime(kDownloadStatus), result->status_line()));
  if (!result->body) {
    if (result->body.error().kind == BodyFailure::Kind::TooLong) return std::unexpected(std::string(kPackageTooLarge));
    return std::unexpected(result->body.error().message);
  }
  downloaded();

  if (!minisign_verify(updater.key, offer.signature, *result->body)) return std::unexpected(std::string(kSignatureFailed));
  // Checked and intact, but nothing here runs an installer.
  return std::unexpected(fmt::format(fmt::runtime(kNoInstallHere), offer.version));
}

}  // namespace mirelo
