/*
 * Leaves a record on disk when the process dies of a fatal signal or std::terminate, and reads it
 * back later. set_fatal_record_path prepares the file names and install_fatal_handlers hooks in
 * the handlers; while no path is set, write_record creates no file. Both handlers build a message,
 * call write_record and then hand over to whatever was installed before them. take_fatal_record
 * parses the same layout, so writer and reader have to change together.
 */
#include "crash/fatal.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "base/panic.h"
#include "crash/breadcrumbs.h"

namespace mirelo {

namespace {

#include "crash/crash_texts.inc"

constexpr std::string_view kRecordHeader = "mirelo-crash 1\n";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Runs parallel to kFatalSignals, as does g_previous_actions: one index picks the signal, its name
// and its earlier action.
constexpr const char* kSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT"};
constexpr std::size_t kSignalCount = std::size(kFatalSignals);

// Filled at install, read by the handlers.
char g_record_path[4096];
char g_record_temp[4096 + 8];
struct sigaction g_previous_actions[kSignalCount];
std::terminate_handler g_previous_terminate = nullptr;
// One record per process: the first fatal error wins (a terminate that aborts
// raises SIGABRT next).
std::atomic<bool> g_record_written{false};

// --- async-signal-safe writing ----------------------------------------------

void put(int fd, const char* data, std::size_t n) {
  // write may take fewer bytes than asked or be interrupted, hence the loop. On any other error
  // the rest is dropped, as a handler has nobody to report to.
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Decimal or hexadecimal digits of v into buf (no terminator); returns the length.
std::size_t format_unsigned(char* buf, std::uint64_t v, unsigned base) {
  // 24 is enough for the 20 decimal digits of the largest 64-bit value. Digits come out last
  // first, so 139 is collected as "931" and then reversed; the do loop makes 0 give "0".
  char tmp[24];
  std::size_t n = 0;
  do {
    unsigned digit = static_cast<unsigned>(v % base);
    tmp[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    v /= base;
  } while (v != 0);
  for (std::size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

// The length before the data lets a value contain newlines: "abc" under "message" is written as
// "message 3", a newline, "abc" and a newline.
void put_field(int fd, const char* name, const char* data, std::size_t n) {
  char num[24];
  put(fd, name, std::strlen(name));
  put(fd, " ", 1);
  put(fd, num, format_unsigned(num, n, 10));
  put(fd, "\n", 1);
  put(fd, data, n);
  put(fd, "\n", 1);
}

std::size_t thread_name_raw(char out[17]) {
  std::memset(out, 0, 17);
  if (prctl(PR_GET_NAME, out, 0, 0, 0) != 0) return 0;
  return std::strlen(out);
}

void write_record(const char* message, std::size_t message_len, std::uintptr_t pc) {
  // The exchange lets one caller through even when two threads fail at the same moment.
  if (g_record_written.exchange(true)) return;
  if (g_record_path[0] == '\0') return;
  // Written under the temporary name and renamed after closing, so a process that dies midway puts
  // no partial record at the final path. O_TRUNC clears what such a death left behind.
  int fd = ::open(g_record_temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  put(fd, kRecordHeader.data(), kRecordHeader.size());
  put_field(fd, "message", message, message_len);

  char location[24] = {'0', 'x'};
  std::size_t location_len = 2 + format_unsigned(location + 2, pc, 16);
  put_field(fd, "location", location, location_len);

  char name[17];
  std::size_t name_len = thread_name_raw(name);
  if (name_len == 0) {
    put_field(fd, "thread", "<unnamed>", 9);
  } else {
    put_field(fd, "thread", name, name_len);
  }

  const char* crumbs[kBreadcrumbSlots];
  std::size_t crumb_count = breadcrumb_marks_raw(crumbs);
  for (std::size_t i = 0; i < crumb_count; ++i) put_field(fd, "crumb", crumbs[i], std::strlen(crumbs[i]));

  // The stack carries no length and must come last: backtrace_symbols_fd writes straight to the
  // file, without malloc, and the size is not known beforehand.
  put(fd, "stack\n", 6);
  void* frames[64];
  int frame_count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, frame_count, fd);
  ::close(fd);
  ::rename(g_record_temp, g_record_path);
}

// Zero where the register is not read, which the record shows as "0x0".
std::uintptr_t program_counter(void* context) {
#if defined(__x86_64__)
  if (context != nullptr) {
    return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  }
#else
  (void)context;
#endif
  return 0;
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  std::size_t index = 0;
  while (index < kSignalCount && kFatalSignals[index] != sig) ++index;
  if (index == kSignalCount) return;

  // "fatal signal 11 (SIGSEGV)"
  char message[64];
  std::size_t n = 0;
  constexpr std::string_view kPrefix = "fatal signal ";
  std::memcpy(message, kPrefix.data(), kPrefix.size());
  n += kPrefix.size();
  n += format_unsigned(message + n, static_cast<std::uint64_t>(sig), 10);
  message[n++] = ' ';
  message[n++] = '(';
  std::size_t name_len = std::strlen(kSignalNames[index]);
  std::memcpy(message + n, kSignalNames[index], name_len);
  n += name_len;
  message[n++] = ')';
  write_record(message, n, program_counter(context));

  // The previous action ends the process.  A fault raised by the hardware comes
  // back when the instruction runs again; a sent signal is sent again.
  struct sigaction previous = g_previous_actions[index];
  // Restoring an ignoring action would let a sent signal vanish and the process live on, so the
  // default takes its place. The flag is tested first because it decides which handler field is
  // valid.
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  ::sigaction(sig, &previous, nullptr);
  // A code of zero or less marks a signal sent by a process. The signal is blocked while its
  // handler runs, so the raised one arrives on return, under the action just restored.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
  errno = saved_errno;
}

void on_terminate() {
  std::string message(kUnknownPanic);
  // Without a current exception, or with one not derived from std::exception, the message stays
  // kUnknownPanic.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  write_record(message.data(), message.size(),
               reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0))));
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// Reads "<name> <count>\n<bytes>\n" at `pos`; advances it.
bool read_field(std::string_view text, std::size_t& pos, std::string_view& name, std::string_view& value) {
  std::size_t line_end = text.find('\n', pos);
  if (line_end == std::string_view::npos) return false;
  std::string_view head = text.substr(pos, line_end - pos);
  std::size_t blank = head.find(' ');
  if (blank == std::string_view::npos) return false;
  name = head.substr(0, blank);
  std::uint64_t count = 0;
  std::string_view digits = head.substr(blank + 1);
  // At most nine digits keep the count below a billion, so the sum cannot overflow.
  if (digits.empty() || digits.size() > 9) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + static_cast<unsigned>(c - '0');
  }
  std::size_t start = line_end + 1;
  // Compares by subtraction so that no sum can pass the end, and requires the closing newline. For
  // "thread 4", newline, "main", newline at position 0, start is 9, the newline is found at 13 and
  // pos becomes 14. On failure pos is unchanged.
  if (count > text.size() - start || text.size() - start - count < 1 || text[start + count] != '\n') return false;
  value = text.substr(start, count);
  pos = start + count + 1;
  return true;
}

}  // namespace

void set_fatal_record_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string temp = text + ".tmp";
  // Measures the longer name with room for its terminator: 4095 bytes fit, while 4096 turn
  // recording off.
  if (temp.size() >= sizeof g_record_path) {
    g_record_path[0] = '\0';
    return;
  }
  // The final path is copied last because write_record takes a non-empty one as the sign that
  // recording is on.
  std::memcpy(g_record_temp, temp.c_str(), temp.size() + 1);
  std::memcpy(g_record_path, text.c_str(), text.size() + 1);
}

void install_fatal_handlers() {
  // The first backtrace loads the unwinder; a signal handler must not be the one
  // to do that.
  void* prime[2];
  (void)backtrace(prime, 2);
  ensure_alt_signal_stack();

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_ONSTACK moves the handler to the alternate stack, without which an overflow of the normal
  // stack could not be handled.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
  g_previous_terminate = std::set_terminate(on_terminate);
}

std::optional<FatalRecord> take_fatal_record(const std::filesystem::path& path) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  // Removed before parsing, so a malformed record is not met again at the next read.
  std::filesystem::remove(path, ignored);
  if (!text.starts_with(kRecordHeader)) return std::nullopt;

  FatalRecord record;
  std::size_t pos = kRecordHeader.size();
  bool has_message = false;
  for (;;) {
    // Tested before read_field, which would refuse this line for having no count. A record cut off
    // before it is dropped whole.
    if (text.compare(pos, 6, "stack\n") == 0) {
      record.stack = text.substr(pos + 6);
      while (record.stack.ends_with('\n')) record.stack.pop_back();
      break;
    }
    std::string_view name, value;
    if (!read_field(text, pos, name, value)) return std::nullopt;
    if (name == "message") {
      record.message = value;
      has_message = true;
    } else if (name == "location") {
      record.location = value;
    } else if (name == "thread") {
      record.thread = value;
    } else if (name == "crumb") {
      record.breadcrumbs.emplace_back(value);
    }
  }
  if (!has_message) return std::nullopt;
  return record;
}

// Uses the same lookup and fallback as the record's "thread" field, so both give a thread the same
// name.
std::string current_thread_name() {
  char name[17];
  std::size_t n = thread_name_raw(name);
  if (n == 0) return "<unnamed>";
  return std::string(name, n);
}

}  // namespace mirelo
