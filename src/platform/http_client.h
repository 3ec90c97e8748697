// One HTTP request to an outside service.  A client serves exactly one request:
// no connection, cookie or setting survives from one call to the next.  Nothing
// is retried, streamed or redirected (a 3xx is an answer like any other), and
// nothing is added to the caller's headers beyond what HTTP itself needs (Host,
// Content-Length).  The environment's proxy settings are ignored; TLS is verified.
//
// The result keeps apart the two ways a request can break, because callers show
// different texts for them: no answer at all (HttpFailure), or an answer whose
// body could not be read (BodyFailure inside the HttpResponse).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirelo {

// One header as it goes on the wire.  Response header values keep their bytes
// as sent (only the blanks after the colon are dropped), so callers can check
// them byte for byte.
struct HttpHeader {
  std::string name;
  std::string value;
};

enum class HttpMethod { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;                   // http:// or https:// only
  std::vector<HttpHeader> headers;   // sent in this order
  std::string body;                  // a POST always sends it, a GET only when not empty
  // Bounds the whole exchange: connecting, sending, the status and headers, and
  // the complete body.  Must be positive: an unbounded request is refused.
  std::chrono::milliseconds timeout{0};
  // Asked once, when the status and headers are in.  Returning false ends the
  // transfer there: no body byte is read and the body outcome is NotRead.
  // Empty means the body is always read.  It must not throw.
  std::function<bool(int status)> read_body;
  // A body longer than this fails with BodyFailure::Kind::TooLong.
  std::optional<std::size_t> max_body_bytes;
  // Called for every piece of the body as it arrives and is kept, with the
  // response's headers (for a download's announced length).  Empty means no
  // call.  It must not throw.
  std::function<void(std::string_view piece, const std::vector<HttpHeader>& headers)> on_body_piece;
};

// No status arrived: the connection, the TLS handshake, sending or the
// response head failed, the time-out ran out first, or the request could not
// be formed (bad URL, a header that is not valid header text).
struct HttpFailure {
  enum class Kind { Timeout, Connect, Other };
  Kind kind;
  std::string message;
};

struct BodyFailure {
  enum class Kind {
    NotRead,  // the caller's read_body said no
    Timeout,  // the time-out ran out while the body was coming in
    TooLong,  // longer than max_body_bytes
    Other,    // the connection broke or the body was cut short
  };
  Kind kind;
  std::string message;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // in the order received
  std::expected<std::string, BodyFailure> body;

  // The first value of the named header (name compared without letter case).
  std::optional<std::string_view> header(std::string_view name) const;
  // "401 Unauthorized": the code and its standard reason phrase.
  std::string status_line() const;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

class HttpClient {
 public:
  // Fails only when the HTTP library cannot be set up (out of memory and the
  // like); the text is the library's.
  static std::expected<HttpClient, std::string> create();

  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Sends the request and waits for the whole answer.  Consumes the client:
  // std::move(client).send(request).
  HttpResult send(const HttpRequest& request) &&;

 private:
  explicit HttpClient(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;  // the library's handle, kept opaque here
};

// The first value of the named header in `headers` (name compared without
// letter case).
std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name);

// The standard reason phrase of a status code, or "" for a code without one.
std::string_view http_reason_phrase(int status);

// "404 Not Found"; a code without a standard phrase gives the code alone.
std::string http_status_line(int status);

// True when every byte is a tab or a visible ASCII character (space included):
// the header values that may be compared as text.
bool is_visible_header_text(std::string_view value);

}  // namespace mirelo
