// Reference for the start-up benchmark: the least a GTK 3 + WebKitGTK
// program can do to show a small page. Prints "loaded" at load-finished and
// exits at once; with --stay it keeps showing the page (the idle benchmark's
// reference).

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {
bool stay = false;
}

int main(int argc, char** argv) {
  stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::puts("loaded");
                     std::fflush(stdout);
                     if (!stay) _exit(0);
                   }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><head><title>t</title><style>body{background:#111;color:#eee}"
                            "</style></head><body><h1>Hello</h1><p>A small page.</p></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
}
