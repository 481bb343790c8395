/*
 * Turns GTK's drag signals on the web view into "file-drop" events for the page. Motion yields
 * "enter" once and then "over", leaving yields "leave", and a drop first requests the URI list, so
 * "drop" goes out when that data arrives. One DropState per view carries the progress between the
 * handlers. Drags that are not files from elsewhere are left to the view's own handling.
 */
#include "shell/file_drop.hpp"

#include <memory>

#include "lib/glib_ptr.hpp"

namespace qv {

namespace {
struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
}  // namespace

std::vector<std::string> uri_list_paths(std::string_view uri_list) {
  std::vector<std::string> out;
  // The view need not end in a NUL, which the GLib parser relies on, hence the copy.
  std::string text(uri_list);
  std::unique_ptr<gchar*, StrvFree> uris(g_uri_list_extract_uris(text.c_str()));
  for (gchar** u = uris.get(); u && *u; ++u) {
    gchar* host_raw = nullptr;
    GCharPtr path(g_filename_from_uri(*u, &host_raw, nullptr));
    GCharPtr host(host_raw);
    bool local = !host || g_ascii_strcasecmp(host.get(), "localhost") == 0;
    if (path && local) out.emplace_back(path.get());
  }
  return out;
}

// A null pointer becomes JSON null, while an empty vector becomes [], so a drop without usable
// files still differs from the other types.
Json file_drop_payload(std::string_view type, const std::vector<std::string>* paths) {
  return Json{{"type", std::string(type)}, {"paths", paths ? Json(*paths) : Json(nullptr)}};
}

namespace {

// `inside` keeps "enter" and "leave" paired; `awaiting_data` marks a requested drop whose data has
// not yet arrived.
struct DropState {
  std::shared_ptr<EventHub> events;
  bool inside = false;
  bool awaiting_data = false;

  void emit(std::string_view type, const std::vector<std::string>* paths = nullptr) {
    events->emit(kFileDropEvent, file_drop_payload(type, paths));
  }
};

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// Drags of files from another application; drags inside the page stay the page's.
bool is_file_drag(GtkWidget* view, GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx) == view) return false;
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  auto* st = static_cast<DropState*>(data);
  if (!is_file_drag(view, ctx)) return FALSE;
  if (!st->inside) {
    st->inside = true;
    st->emit("enter");
  }
  st->emit("over");
  // Tells the source a copy is accepted; returning TRUE then ends the emission before the view's
  // default handler.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* ctx, guint, gpointer data) {
  auto* st = static_cast<DropState*>(data);
  if (!is_file_drag(view, ctx)) return;
  // Stopped even when no "leave" is due, so the view does not see the end of a drag whose motion
  // was kept from it.
  g_signal_stop_emission_by_name(view, "drag-leave");
  if (!st->inside) return;
  st->inside = false;
  st->emit("leave");
}

gboolean on_drop(GtkWidget* view, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  auto* st = static_cast<DropState*>(data);
  if (!is_file_drag(view, ctx)) return FALSE;
  // Set before the request, so on_data recognises the reply whenever it comes. `inside` is not
  // consulted, as GTK emits drag-leave ahead of drag-drop.
  st->awaiting_data = true;
  gtk_drag_get_data(view, ctx, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
             guint time, gpointer data) {
  auto* st = static_cast<DropState*>(data);
  // Data that the view requested for its own drags passes through untouched.
  if (!st->awaiting_data) return;
  st->awaiting_data = false;
  st->inside = false;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  const guchar* bytes = gtk_selection_data_get_data(sel);
  gint len = gtk_selection_data_get_length(sel);
  if (bytes && len > 0)
    paths = uri_list_paths(std::string_view(reinterpret_cast<const char*>(bytes), len));
  // Success means at least one local path was found. The FALSE keeps the source from deleting its
  // files, since this was a copy.
  gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
  st->emit("drop", &paths);
}

}  // namespace

void attach_file_drop(WebKitWebView* view, std::shared_ptr<EventHub> events) {
  // The view owns the state: it goes with the view, after the last signal.
  auto* st = std::make_unique<DropState>(DropState{std::move(events)}).release();
  g_object_set_data_full(
      G_OBJECT(view), "qv-file-drop", st,
      +[](gpointer p) { std::unique_ptr<DropState>(static_cast<DropState*>(p)); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), st);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), st);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), st);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), st);
}

}  // namespace qv
