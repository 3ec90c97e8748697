// The floor of the first-paint figure: the least a WebKitGTK program does to
// show a page (one window of the main window's size, one view, a one-line
// page).  startup_first_paint.sh times it beside the desktop program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<h1 style=\"color:#25384a\">Hello, floor</h1>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
