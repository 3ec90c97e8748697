#include "proactive/toast.h"

#include "base/json_value.h"
#include "base/log.h"

namespace mirelo {

namespace {

#include "proactive/toast_texts.inc"

constexpr std::string_view kToastLabel = "toast";
constexpr LogicalSize kToastSize{480, 220};
constexpr double kRightInset = 392;
constexpr double kBottomInset = 76;

}  // namespace

// The shell works in logical units, so the main window's scale factor is already
// applied by it; the insets are smaller than the window on purpose (the rest of
// the transparent window reaches past the work area).
void show_proactive_toast(Shell& shell, std::string_view text, std::string_view oc_name, std::string_view oc_id) {
  if (!shell.has_window(kToastLabel)) {
    log_error("proactive", kNoToastWindowLine);
    return;
  }
  Json payload = Json::object();
  payload["text"] = text;
  payload["oc_name"] = oc_name;
  payload["oc_id"] = oc_id;
  shell.emit(kToastShowEvent, payload, EventTarget::window(std::string(kToastLabel)));
  (void)shell.set_size(kToastLabel, kToastSize);
  if (auto area = shell.work_area()) {
    (void)shell.set_position(kToastLabel, LogicalPoint{area->x + area->width - kRightInset,
                                                       area->y + area->height - kBottomInset});
  }
  (void)shell.show(kToastLabel);
}

}  // namespace mirelo
