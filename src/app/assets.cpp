/*
 * Turns a request URL into a response from the in-memory asset table. serve_asset cleans the URL,
 * tries a chain of lookups, and decodes the entry it finds. For a page it then swaps placeholders
 * for nonces in the body and builds the policy from those same nonces, so the body must be filled
 * in before the policy is written.
 */
#include "app/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <fmt/core.h>

#include "base/encoding.h"
#include "base/random.h"

namespace mirelo {

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
  // Binary search relies on entries being in ascending byte order of path; an entry out of order
  // could be missed. lower_bound gives the first path not less than the one asked for, hence the
  // equality test.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == table.entries.end() || it->path != path) return nullptr;
  return &*it;
}

std::vector<std::string_view> asset_paths(const AssetTable& table) {
  std::vector<std::string_view> out;
  out.reserve(table.entries.size());
  for (const AssetEntry& e : table.entries) out.push_back(e.path);
  return out;
}

std::expected<std::string, std::string> decode_asset(const AssetEntry& entry) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::unexpected("brotli 解码器创建失败");
  std::string out;
  size_t avail_in = entry.brotli.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(entry.brotli.data());
  // Starting with this value lets the loop run its first pass.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const size_t old = out.size();
    // Room added per pass is four times the compressed size, at least 64 KiB: 10,000 bytes in
    // gives 65,536, 100,000 gives 400,000. Resizing may move the buffer, so next_out is worked out
    // anew each time.
    out.resize(old + std::max<size_t>(entry.brotli.size() * 4, 64 * 1024));
    size_t avail_out = out.size() - old;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data() + old);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Drops the unfilled tail, so the next pass appends right after the decoded bytes.
    out.resize(out.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // NEEDS_MORE_INPUT means the stream was cut short; trailing bytes are an error too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
    return std::unexpected(fmt::format("资源解码失败: {}", entry.path));
  return out;
}

std::string new_csp_nonce() { return base64_encode(random_bytes(16)); }

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Compares whole space-separated words, so a source that is merely part of a longer one doesn't
// count.
bool has_source(std::string_view directive, std::string_view source) {
  size_t pos = 0;
  while (pos < directive.size()) {
    size_t end = directive.find(' ', pos);
    if (end == std::string_view::npos) end = directive.size();
    if (directive.substr(pos, end - pos) == source) return true;
    pos = end + 1;
  }
  return false;
}

// Adds `extra` (already quoted sources) to the directive named `name`.
void extend_directive(std::vector<std::string>& directives, std::string_view name,
                      const std::vector<std::string>& extra) {
  // Leaving the directive alone matters for style-src: browsers ignore 'unsafe-inline' once a
  // nonce or hash is present.
  if (extra.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [&](const std::string& d) {
    // The name must end at a space or at the end of the text, so "script-src" doesn't match
    // "script-src-elem".
    return d.size() >= name.size() && d.compare(0, name.size(), name) == 0 &&
           (d.size() == name.size() || d[name.size()] == ' ');
  });
  // A new directive replaces the default-src fallback for its kind, so it needs 'self' too:
  // "default-src 'self'" plus a script hash H gains "script-src 'self' H".
  if (it == directives.end()) {
    directives.emplace_back(name);
    it = directives.end() - 1;
  }
  if (!has_source(*it, "'self'")) *it += " 'self'";
  for (const std::string& s : extra) *it += " " + s;
}

}  // namespace

std::string page_policy(std::string_view policy, std::span<const std::string> style_nonces,
                        std::span<const std::string> script_nonces,
                        std::span<const std::string_view> script_hashes) {
  std::vector<std::string> directives;
  size_t pos = 0;
  // At pos == size the last piece is empty and dropped, as after a trailing ";"; then pos passes
  // the size and the loop ends.
  while (pos <= policy.size()) {
    size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view d = trim(policy.substr(pos, end - pos));
    if (!d.empty()) directives.emplace_back(d);
    pos = end + 1;
  }
  std::vector<std::string> style;
  for (const std::string& n : style_nonces) style.push_back("'nonce-" + n + "'");
  std::vector<std::string> script;
  for (const std::string& n : script_nonces) script.push_back("'nonce-" + n + "'");
  for (std::string_view h : script_hashes) script.emplace_back(h);
  extend_directive(directives, "style-src", style);
  extend_directive(directives, "script-src", script);
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a request URL: query and fragment cut off, %XX escapes decoded (a
// broken escape stays as written; it simply matches no entry).
std::string request_path(std::string_view url) {
  // npos is the largest size_t, so min picks whichever mark comes first, or the whole URL if there
  // is none. Cutting before decoding keeps an escaped "%3F" as part of the path.
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      const int hi = hex_value(url[i + 1]);
      const int lo = hex_value(url[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Both digits are then skipped, so decoding happens
        // once: "%2541" becomes "%41", not "A".
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += url[i];
  }
  return out;
}

// Replaces each occurrence of `placeholder` with its own fresh nonce.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  size_t pos = 0;
  while ((pos = page.find(placeholder, pos)) != std::string::npos) {
    nonces.push_back(new_csp_nonce());
    page.replace(pos, placeholder.size(), nonces.back());
    // Resumes after the inserted nonce, so inserted text is not searched again.
    pos += nonces.back().size();
  }
  return nonces;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::expected<AssetResponse, std::string> serve_asset(const AssetTable& table, std::string_view url_path,
                                                      std::string_view policy) {
  std::string path = request_path(url_path);
  // Drops one leading slash; the lookups put it back, so "chat" and "/chat" find the same entry.
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // "/chat?x=1" tries "/chat", "/chat.html", "/chat/index.html" and finally "/index.html". An
  // unknown path thus gets the main page, with that entry's path and type, rather than an error.
  const AssetEntry* entry = find_asset(table, "/" + path);
  if (!entry) entry = find_asset(table, "/" + path + ".html");
  if (!entry) entry = find_asset(table, "/" + path + "/index.html");
  if (!entry) entry = find_asset(table, "/index.html");
  if (!entry) return std::unexpected("前端资源缺失: /index.html");

  auto body = decode_asset(*entry);
  if (!body) return std::unexpected(body.error());

  AssetResponse r{std::string(entry->path), std::string(entry->mime), std::move(*body), {}};
  if (ends_with(entry->path, ".html")) {
    const std::vector<std::string> style = fill_nonces(r.body, kStyleNoncePlaceholder);
    const std::vector<std::string> script = fill_nonces(r.body, kScriptNoncePlaceholder);
    // Script hashes go in even when the page had no placeholders.
    r.csp = page_policy(policy, style, script, table.script_hashes);
  }
  return r;
}

}  // namespace mirelo
