// Another program's window for the app suite: a drag started on its button offers the URIs given on
// the command line as text/uri-list, as a file manager offers files. It prints "ready" once it is on
// the screen and "drag ended" when a drag is over.
#include <cstdio>
#include <vector>

#include <gtk/gtk.h>

namespace {

std::vector<gchar *> g_uris;

void on_drag_data_get(GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint, guint, gpointer) {
  gtk_selection_data_set_uris(data, g_uris.data());
}

void on_drag_end(GtkWidget *, GdkDragContext *, gpointer) {
  std::printf("drag ended\n");
  std::fflush(stdout);
}

gboolean on_map(GtkWidget *, GdkEvent *, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

} // namespace

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  for (int index = 1; index < argc; ++index) {
    g_uris.push_back(argv[index]);
  }
  g_uris.push_back(nullptr);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "isoquad-test-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 100);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  GtkWidget *button = gtk_button_new_with_label("drag");
  GtkTargetEntry target{const_cast<gchar *>("text/uri-list"), 0, 0};
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(button, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), button);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
