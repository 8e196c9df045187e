// kolvane-drag-source: another program's drag source for the window tests. A small window at
// the screen's top left offers one URI (a file or a link) for drag and drop, the way a file
// manager or a browser does, and tells the test on standard output what became of the drag:
// "ready <x> <y> <width> <height>" once it shows, "begin", "failed <GtkDragResult>" when the drop
// was not taken, then "end", and it exits.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

enum Target : guint { kUriList, kNetscapeUrl, kText };

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                 gpointer uri_data) {
  auto* uri = static_cast<const char*>(uri_data);
  if (info == kUriList) {
    gchar* uris[] = {const_cast<gchar*>(uri), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else if (info == kNetscapeUrl) {
    std::string text = std::string(uri) + "\n" + uri;  // the link, a line break, its title
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
  } else {
    gtk_selection_data_set_text(data, uri, -1);
  }
}

gboolean on_shown(GtkWidget* window, GdkEvent*, gpointer) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  say("ready " + std::to_string(x) + " " + std::to_string(y) + " " +
      std::to_string(gtk_widget_get_allocated_width(window)) + " " +
      std::to_string(gtk_widget_get_allocated_height(window)));
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc != 2) {
    std::fprintf(stderr, "usage: kolvane-drag-source URI (with a display)\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "kolvane-drag-source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 100);
  gtk_window_move(GTK_WINDOW(window), 0, 0);

  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new(argv[1]));
  gtk_container_add(GTK_CONTAINER(window), area);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, kUriList);
  gtk_target_list_add(targets, gdk_atom_intern_static_string("_NETSCAPE_URL"), 0, kNetscapeUrl);
  gtk_target_list_add_text_targets(targets, kText);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  gtk_drag_source_set_target_list(area, targets);
  gtk_target_list_unref(targets);

  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), argv[1]);
  g_signal_connect(area, "drag-begin",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("begin"); }),
                   nullptr);
  g_signal_connect(area, "drag-failed",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
                     say("failed " + std::to_string(static_cast<int>(result)));
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     say("end");
                     gtk_main_quit();
                   }),
                   nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_shown), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
