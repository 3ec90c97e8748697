// Response bodies of the test hosts (mirelo-headless, the bundle server) go out
// as they are.  httplib compresses every text body a browser accepts compressed
// with brotli at its highest quality, once per request: for the pages' scripts
// that cost more processor time than the browser tests' own work on the host.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

namespace mirelo {

inline void set_plain_body(httplib::Response& res, std::string body, const std::string& type) {
  // An empty body is never compressed, and a provider of no bytes would leave
  // the length unsaid.
  if (body.empty()) return res.set_content(body, type);
  auto shared = std::make_shared<std::string>(std::move(body));
  // A provider with a known length is sent as it is, with its length.
  res.set_content_provider(shared->size(), type, [shared](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(shared->data() + offset, length);
  });
}

}  // namespace mirelo
