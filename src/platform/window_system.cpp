#include "platform/window_system.h"

namespace mirelo {

namespace {

class NullWindowSystem final : public WindowSystem {
 public:
  std::optional<WindowId> foreground_window() override { return std::nullopt; }
  std::string window_title(WindowId, std::size_t) override { return {}; }
  std::vector<WindowId> top_level_windows() override { return {}; }
  std::optional<WindowFacts> window_facts(WindowId) override { return std::nullopt; }
  std::vector<MonitorInfo> monitors() override { return {}; }
  std::optional<ScreenRect> work_area() override { return std::nullopt; }
  std::uint32_t dpi() override { return 0; }
  std::optional<PointerState> pointer() override { return std::nullopt; }
};

// Decodes one UTF-8 sequence at s[i]; an invalid one yields U+FFFD over one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::unique_ptr<WindowSystem> make_null_window_system() { return std::make_unique<NullWindowSystem>(); }

std::string cut_title_utf16(std::string_view title, std::size_t max_units) {
  std::string out;
  std::size_t units = 0;
  for (std::size_t i = 0; i < title.size();) {
    char32_t cp = next_code_point(title, i);
    std::size_t need = cp >= 0x10000 ? 2 : 1;
    if (units + need > max_units) break;
    units += need;
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace mirelo
