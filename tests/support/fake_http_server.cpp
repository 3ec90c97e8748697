/*
 * Runs a small HTTP/1.1 server on a loopback socket. One thread accepts connections and starts a
 * worker thread for each; the worker reads one request, records it, picks a reply and then sends
 * it, cuts it short or holds it back as the reply says. Scripted replies, recorded requests and
 * the list of workers are shared between threads under mutex_. Waits for a socket go through poll
 * together with wake_fd_, so one write in the destructor ends them all.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <fmt/core.h>

namespace mirelo::test {

namespace {

// Folds only ASCII A to Z, so the result does not depend on the locale: "Content-Length" equals
// "content-length", while other bytes must match exactly.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool has_header(const std::vector<FakeHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (same_name(h.name, name)) return true;
  return false;
}

enum class Wait { Readable, Timeout, Stopped };

// Parses "METHOD target version" and the header lines that follow; the body is
// read by the caller.  False for anything that is not a request head.
bool parse_head(std::string_view head, RecordedRequest& out) {
  // The caller passes the head without its closing blank line, so a request without headers has no
  // "\r\n" here and substr with npos takes the whole text.
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  std::size_t sp1 = line.find(' ');
  // The target lies between the first and the last space. In "GET /a?b=c HTTP/1.1" these are at 3
  // and 10, which gives the 6 characters "/a?b=c"; a line with a single space makes both equal and
  // is refused.
  std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view h = head.substr(pos, end - pos);
    // After the last header this passes head.size() by two, which simply ends the loop.
    pos = end + 2;
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = h.substr(colon + 1);
    std::size_t start = value.find_first_not_of(" \t");
    // Only leading blanks are dropped; trailing ones stay in the recorded value.
    value = start == std::string_view::npos ? std::string_view() : value.substr(start);
    out.headers.push_back({std::string(h.substr(0, colon)), std::string(value)});
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_name(h.name, name)) return h.value;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.name);
  return names;
}

FakeHttpServer::FakeHttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (listen_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("fake server: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;  // the system picks a free port
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The error text is taken before the close calls, which may overwrite errno.
    std::string why = std::strerror(errno);
    ::close(listen_fd_);
    ::close(wake_fd_);
    throw std::runtime_error("fake server: cannot listen: " + why);
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last because accept_loop uses both descriptors at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof(one));  // stays readable: wakes every wait
  // Once the acceptor has ended, nobody adds to workers_, so the swap below takes the complete
  // list.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined outside the lock: a worker may still need mutex_ to record its
    // request or find its reply, and joining while holding it would deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string FakeHttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeHttpServer::set_reply(const std::string& path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  by_path_[path] = std::move(reply);
}

void FakeHttpServer::push_reply(FakeReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpServer::set_responder(const std::string& path, Responder responder) {
  std::lock_guard lock(mutex_);
  responders_[path] = std::move(responder);
}

// Tries the queue, then a responder, then the per-path reply, and falls back to 404. A queued
// reply is moved out and used once; a per-path reply is copied and serves again.
FakeReply FakeHttpServer::reply_for(const RecordedRequest& request) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      FakeReply r = std::move(queue_.front());
      queue_.pop_front();
      return r;
    }
    // "/v1/a?x=1" is looked up as "/v1/a"; without a '?' find gives npos and the whole target is
    // the path.
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (auto r = responders_.find(path); r != responders_.end()) responder = r->second;
  }
  // Outside the lock: a responder may look at requests().
  if (responder) return responder(request);
  std::lock_guard lock(mutex_);
  auto it = by_path_.find(request.target.substr(0, request.target.find('?')));
  if (it != by_path_.end()) return it->second;
  FakeReply missing;
  missing.status = 404;
  missing.reason = "Not Found";
  return missing;
}

namespace {

// Waits for fd (events) or the stop signal; a negative limit waits without end.
Wait wait_for(int fd, short events, int wake_fd, int limit_ms) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int r = ::poll(fds, 2, limit_ms);
    // A signal restarts the wait with the full limit, not with the time that was left.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Wait::Stopped;
    if (r == 0) return Wait::Timeout;
    // The stop signal is checked first, so it wins when both descriptors are ready.
    if (fds[1].revents != 0) return Wait::Stopped;
    // This also stands for "writable" when POLLOUT was asked for, and for a hangup or error on fd;
    // the caller's next recv or send tells which.
    return Wait::Readable;
  }
}

// Sends everything unless the peer goes away or the server stops.
bool send_all(int fd, int wake_fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
    // test program. MSG_DONTWAIT keeps a full socket buffer from blocking here, where the stop
    // signal would not be seen.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (wait_for(fd, POLLOUT, wake_fd, -1) != Wait::Readable) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void FakeHttpServer::accept_loop() {
  for (;;) {
    if (wait_for(listen_fd_, POLLIN, wake_fd_, -1) != Wait::Readable) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // The worker owns fd and closes it however serve returns. Finished threads stay in workers_
    // until the destructor joins them.
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// Each early return ends the connection without a reply, since the worker closes fd afterwards.
// Everything up to the recording step must succeed for the request to show up in requests().
void FakeHttpServer::serve(int fd) {
  // The head, then as many body bytes as Content-Length declares.
  std::string data;
  std::size_t head_end = std::string::npos;
  char buf[16384];
  auto read_more = [&] {
    if (wait_for(fd, POLLIN, wake_fd_, -1) != Wait::Readable) return false;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  // The search covers all data read so far, so a blank line split between two reads is still
  // found.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
    if (!read_more()) return;

  RecordedRequest request;
  if (!parse_head(std::string_view(data).substr(0, head_end), request)) return;
  std::size_t length = 0;
  if (auto cl = request.header("Content-Length")) {
    auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), length);
    // The whole value must be a number: "12x", an empty value or one with a trailing blank drops
    // the connection.
    if (ec != std::errc() || end != cl->data() + cl->size()) return;
  }
  // The subtraction cannot wrap, as the four terminator bytes are already in data. With head_end
  // 50 and 60 bytes read, 6 body bytes are present, so a length of 10 needs 4 more.
  while (data.size() - (head_end + 4) < length)
    if (!read_more()) return;
  request.body = data.substr(head_end + 4, length);
  request.received = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    // Recorded before reply_for runs, so a responder that calls requests() finds its own request
    // there.
    requests_.push_back(request);
  }

  FakeReply reply = reply_for(request);
  if (reply.delay.count() > 0) {
    // Readable here means the client gave up and closed: nobody to answer.
    Wait w = wait_for(fd, POLLIN, wake_fd_, static_cast<int>(reply.delay.count()));
    if (w != Wait::Timeout) return;
  }
  if (reply.action == FakeReply::Action::Close) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }

  // A body of 3 bytes with content_length 10 declares 10 and sends 3, so the client sees the
  // stream end 7 bytes early.
  std::size_t declared = reply.content_length.value_or(reply.body.size());
  std::string head = reply.interim + fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reply.reason);
  for (const auto& h : reply.headers) head += fmt::format("{}: {}\r\n", h.name, h.value);
  // A stall with a declared length of 0 leaves the header out, because "Content-Length: 0" would
  // tell the client that the answer is already complete.
  bool send_length = !reply.omit_content_length && !has_header(reply.headers, "Content-Length") &&
                     !(reply.action == FakeReply::Action::Stall && declared == 0);
  if (send_length) head += fmt::format("Content-Length: {}\r\n", declared);
  if (!has_header(reply.headers, "Connection")) head += "Connection: close\r\n";
  head += "\r\n";

  if (reply.action == FakeReply::Action::Stall) {
    // Without a declared length the body runs until the close, which never comes
    // while the client waits: a stall either way.
    if (!send_all(fd, wake_fd_, head)) return;
    // Bytes the client still sends are read and dropped; otherwise poll would report them again at
    // once and the loop would spin.
    while (wait_for(fd, POLLIN, wake_fd_, -1) == Wait::Readable) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) return;  // the client went away
    }
    return;
  }
  // Closing only the sending side marks the end of the body, which a reply without Content-Length
  // depends on.
  if (send_all(fd, wake_fd_, head) && send_all(fd, wake_fd_, reply.body)) ::shutdown(fd, SHUT_WR);
}

}  // namespace mirelo::test
