/*
 * Performs one blocking HTTP exchange over libcurl and keeps the code-to-phrase and header lookups
 * that go with it. A client owns one easy handle; sending takes it away, checks the request, sets
 * the options and runs the transfer. While it runs, libcurl calls the header and body callbacks,
 * which fill a Transfer on the sender's stack and can stop the exchange by returning a short
 * count. Whether the final response head arrived then decides the result: without it the call
 * fails, with it a response is returned even if its body broke.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <mutex>

namespace mirelo {

namespace {

struct Phrase {
  int status;
  std::string_view text;
};

// Searched from the front by http_reason_phrase, so the ascending order is only for readers. A
// code that is absent, such as 306, has no phrase.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Touches only A to Z, so header names compare the same way in every locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The length check comes first and also keeps b[i] within bounds in the loop.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Header names are HTTP tokens.
bool is_token(std::string_view s) {
  // The loop below would accept an empty name, so it is refused here.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A request header value may hold tabs, visible ASCII, spaces and bytes above
// 0x7F; a control character (CR and LF above all) would let the value forge
// further headers.
bool is_sendable_value(std::string_view s) {
  // Read as unsigned char: where char is signed, a byte above 0x7F would be negative and fail the
  // < 0x20 test.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Guards the process-wide library setup. Its result is stored beside it because the setup runs
// once: after a failure every later create() reports the same error instead of trying again.
std::once_flag g_init_once;
CURLcode g_init_result = CURLE_OK;

// Everything one transfer learns through the library's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  // Borrowed from the caller of send(), which blocks until the transfer is over, so it outlives
  // every callback.
  const HttpRequest* request = nullptr;
  std::vector<HttpHeader> headers;
  int status = 0;
  bool head_done = false;   // the final status and all its headers are in
  bool skip_body = false;   // read_body said no
  bool too_long = false;    // max_body_bytes was passed
  std::string body;
};

// libcurl calls this once per header line, including status lines and the blank line that ends a
// head. Returning n continues; any other count aborts the transfer with CURLE_WRITE_ERROR.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->head_done) return n;  // trailers of a chunked body
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {  // a new status line: an interim head may come before
    // Drops what an earlier head left behind: after a 103 with a Link header followed by a 200,
    // only the 200's headers remain.
    t->headers.clear();
    return n;
  }
  // The blank line closes a head. The code is asked of the library rather than parsed from the
  // status line.
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // 101 is let through as final because no further HTTP head follows it on that connection.
    if (code >= 100 && code < 200 && code != 101) return n;  // interim; the real head follows
    t->status = static_cast<int>(code);
    t->head_done = true;
    // head_done is already set at this point, so a refusal here still yields a response with
    // status and headers, not an HttpFailure.
    if (t->request->read_body && !t->request->read_body(t->status)) {
      t->skip_body = true;
      return 0;  // stops the transfer before any body byte
    }
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    // An obsolete folded line continues the previous value.
    std::size_t start = line.find_first_not_of(" \t");
    t->headers.back().value += ' ';
    t->headers.back().value += line.substr(start);
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  std::size_t start = value.find_first_not_of(" \t");
  value = start == std::string_view::npos ? std::string_view() : value.substr(start);
  t->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const auto& cap = t->request->max_body_bytes;
  // Checked before appending, so the stored body never exceeds the cap. With a cap of 10 and 8
  // bytes held, a piece of 2 is kept, while a piece of 3 stops the transfer and is neither stored
  // nor passed to on_body_piece.
  if (cap && t->body.size() + n > *cap) {
    t->too_long = true;
    return 0;
  }
  t->body.append(data, n);
  if (t->request->on_body_piece) t->request->on_body_piece(std::string_view(data, n), t->headers);
  return n;
}

// Used only when no final head arrived; once there is one, send() sorts the body errors itself.
HttpFailure::Kind failure_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpFailure::Kind::Connect;
    default:
      return HttpFailure::Kind::Other;
  }
}

// The buffer starts zeroed, so an empty one means the library wrote no detail and its general text
// for the code is used.
std::string curl_message(CURLcode rc, const char* errbuf) {
  return errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

HttpFailure other(std::string message) { return {HttpFailure::Kind::Other, std::move(message)}; }

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view http_reason_phrase(int status) {
  for (const auto& p : kPhrases)
    if (p.status == status) return p.text;
  return {};
}

std::string http_status_line(int status) {
  std::string_view phrase = http_reason_phrase(status);
  return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
}

// Stricter than is_sendable_value: bytes from 0x7F up are refused too, so a UTF-8 value may be
// sent but does not pass here.
bool is_visible_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// The view points into `headers` and is valid only while that vector lives unchanged.
std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (equals_ignoring_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

std::string HttpResponse::status_line() const { return http_status_line(status); }

// Safe to call from several threads at once: call_once makes late callers wait until the setup has
// finished and its result is stored.
std::expected<HttpClient, std::string> HttpClient::create() {
  std::call_once(g_init_once, [] { g_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_init_result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(g_init_result)));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(std::string("cannot create an HTTP handle"));
  return HttpClient(curl);
}

// Leaves the source with a null handle, which the destructor skips and send() refuses.
HttpClient::HttpClient(HttpClient&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  // Without this test a self-move would free the handle and then keep the dangling pointer.
  if (this != &other) {
    if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpResult HttpClient::send(const HttpRequest& request) && {
  // Whatever happens, the handle and its connection end with this call.
  CURL* curl = static_cast<CURL*>(std::exchange(handle_, nullptr));
  // Frees the header list and the handle on every return path below. The list has to last through
  // the transfer, since libcurl does not copy it.
  struct Cleanup {
    CURL* curl;
    curl_slist* list = nullptr;
    ~Cleanup() {
      curl_slist_free_all(list);
      if (curl != nullptr) curl_easy_cleanup(curl);
    }
  } cleanup{curl};
  if (curl == nullptr) return std::unexpected(other("HTTP client already used"));
  // libcurl takes a time-out of 0 as no limit, so it must not get that far.
  if (request.timeout.count() <= 0) return std::unexpected(other("request time-out must be positive"));

  // The caller's headers, then blanks that stop the library from adding its own
  // Accept, Content-Type and Expect.
  bool has_accept = false;
  bool has_content_type = false;
  bool has_expect = false;
  // On failure the old list stays in `cleanup` and is still freed; it is replaced only by a valid
  // new head.
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(cleanup.list, line.c_str());
    if (next == nullptr) return false;
    cleanup.list = next;
    return true;
  };
  for (const auto& h : request.headers) {
    if (!is_token(h.name)) return std::unexpected(other(fmt::format("invalid header name `{}`", h.name)));
    // The value may be a secret: it never goes into a message.
    if (!is_sendable_value(h.value))
      return std::unexpected(other(fmt::format("invalid value in header `{}`", h.name)));
    has_accept |= equals_ignoring_case(h.name, "Accept");
    has_content_type |= equals_ignoring_case(h.name, "Content-Type");
    has_expect |= equals_ignoring_case(h.name, "Expect");
    // "Name;" is the library's way to send a header with an empty value.
    bool ok = h.value.empty() ? append(h.name + ";") : append(h.name + ": " + h.value);
    if (!ok) return std::unexpected(other("out of memory"));
  }
  if ((!has_accept && !append("Accept:")) || (!has_content_type && !append("Content-Type:")) ||
      (!has_expect && !append("Expect:")))
    return std::unexpected(other("out of memory"));

  Transfer t;
  t.curl = curl;
  t.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {};

  bool set_ok = true;
  // Failures add up in set_ok and are tested once before the transfer. The option call is
  // variadic, so each value must already have the exact type expected, hence 0L and 1L rather than
  // plain ints.
  auto set = [&](CURLoption option, auto value) { set_ok &= curl_easy_setopt(curl, option, value) == CURLE_OK; };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, "");  // no proxy, whatever the environment says
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  set(CURLOPT_HTTPHEADER, cleanup.list);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &t);
  // The body is not copied, so request.body must stay alive until the transfer ends. Its size is
  // given explicitly, which lets it contain zero bytes.
  if (request.method == HttpMethod::Post || !request.body.empty()) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
    // Setting post fields turns the request into a POST; this restores the verb for a GET that
    // carries a body.
    if (request.method == HttpMethod::Get) set(CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (!set_ok) return std::unexpected(other("cannot configure the HTTP request"));

  CURLcode rc = curl_easy_perform(curl);

  // head_done, not rc, separates the two failures: a time-out before the head ends here as an
  // HttpFailure, one after it becomes a BodyFailure below.
  if (!t.head_done) {
    if (rc == CURLE_OK) return std::unexpected(other("the server sent no HTTP status"));
    return std::unexpected(HttpFailure{failure_kind(rc), curl_message(rc, errbuf)});
  }

  HttpResponse response;
  response.status = t.status;
  response.headers = std::move(t.headers);
  // Both stops end the transfer from a callback, which the library reports as
  // a write error; any other code means the transfer ended some other way.
  if (t.skip_body && rc == CURLE_WRITE_ERROR) {
    response.body = std::unexpected(BodyFailure{BodyFailure::Kind::NotRead, "body not read"});
  } else if (t.too_long && rc == CURLE_WRITE_ERROR) {
    // too_long is set only when a cap exists, so the dereference holds a value.
    response.body = std::unexpected(BodyFailure{
        BodyFailure::Kind::TooLong, fmt::format("body longer than {} bytes", *request.max_body_bytes)});
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    response.body = std::unexpected(BodyFailure{BodyFailure::Kind::Timeout, curl_message(rc, errbuf)});
  } else if (rc != CURLE_OK) {
    // The bytes received so far are dropped, although on_body_piece has already seen them.
    response.body = std::unexpected(BodyFailure{BodyFailure::Kind::Other, curl_message(rc, errbuf)});
  } else {
    response.body = std::move(t.body);
  }
  return response;
}

}  // namespace mirelo
