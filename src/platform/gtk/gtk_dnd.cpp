// Files dragged onto a window from outside (a file manager): the page hears of
// them as the drag event (platform/drag_drop.h) with their local paths.  Such a
// drag never reaches the web view itself, so the page cannot navigate to a
// dropped file; drags that start inside the page stay the web view's own.
#include <string>
#include <vector>

#include "platform/drag_drop.h"
#include "platform/gtk/gtk_impl.h"

namespace mirelo {

namespace {

struct DropState {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  bool inside = false;    // an outside drag of files is over the view
  bool dropping = false;  // its files were dropped; the paths are on their way
  int requests = 0;       // data requests of ours not answered yet
  guint leave_source = 0;

  ~DropState() {
    if (leave_source != 0) g_source_remove(leave_source);
  }
  // Like every window event, none reaches the page before the start-up is done.
  void send(std::string_view type, const std::vector<std::string>& paths = {}) {
    impl->when_started([impl = impl, label = label, payload = drag_drop_payload(type, paths)] {
      impl->deliver_event(std::string(kDragDropEvent), payload, label);
    });
  }
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag of files from another program; the page's own drags are left alone.
bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

void request_paths(GtkWidget* view, DropState* s, GdkDragContext* context, guint time) {
  ++s->requests;
  gtk_drag_get_data(view, context, uri_list_atom(), time);
}

void cancel_leave(DropState* s) {
  if (s->leave_source == 0) return;
  g_source_remove(s->leave_source);
  s->leave_source = 0;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!is_outside_file_drag(context)) return FALSE;
  cancel_leave(s);
  if (!s->inside) {
    s->inside = true;
    request_paths(view, s, context, time);  // "enter" goes out with the paths
  } else {
    s->send("over");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK reports a leave also right before a drop: the leave waits a moment and is
// dropped when the drop follows.
gboolean send_leave(gpointer data) {
  auto* s = static_cast<DropState*>(data);
  s->leave_source = 0;
  if (s->inside && !s->dropping) {
    s->inside = false;
    s->send("leave");
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!s->inside) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  cancel_leave(s);
  s->leave_source = g_timeout_add(50, send_leave, s);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!is_outside_file_drag(context)) return FALSE;
  cancel_leave(s);
  s->inside = true;
  s->dropping = true;
  request_paths(view, s, context, time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (s->requests == 0) return;  // the web view's own request
  --s->requests;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  const guchar* bytes = gtk_selection_data_get_data(selection);
  gint length = gtk_selection_data_get_length(selection);
  if (bytes != nullptr && length > 0) {
    paths = file_paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
  }
  if (s->dropping) {
    s->send("drop", paths);
    s->inside = false;
    s->dropping = false;
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
  } else {
    s->send("enter", paths);
  }
}

}  // namespace

void GtkShell::Impl::attach_drop_target(GtkWin& win) {
  auto* state = new DropState{this, win.label};
  g_object_set_data_full(G_OBJECT(win.view), "mirelo-drop-target", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(win.view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(win.view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(win.view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(win.view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace mirelo
