// A notice bar over a window's page: a title, a body and a close button, at
// the top of the window and floating over the view (an overlay child), so
// the page keeps its size whether or not a notice shows. The bar is made at
// the first notice; a later notice replaces the texts and starts the time
// anew.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "gtk_backend.h"

namespace webshell::gtk {
namespace {

// GTK's widgets do not take their direction from their parent: each is set.
void set_direction_deep(GtkWidget* widget, GtkTextDirection direction) {
  gtk_widget_set_direction(widget, direction);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) {
          set_direction_deep(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(data)));
        },
        GINT_TO_POINTER(direction));
  }
}

// One line of the notice. Lines are labels of their own, each at the start side of the bar (the
// right in right-to-left text, whatever the line's own direction, as a path's is left to right).
void add_line(GtkBox* box, const std::string& text, bool bold) {
  char* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  auto* label = GTK_LABEL(gtk_label_new(valid));
  g_free(valid);
  gtk_widget_set_halign(GTK_WIDGET(label), GTK_ALIGN_START);
  gtk_label_set_xalign(label, 0);
  // A long path keeps its beginning and its file name.
  gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(label, 80);
  gtk_label_set_selectable(label, TRUE);
  if (bold) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(label, attributes);
    pango_attr_list_unref(attributes);
  }
  gtk_box_pack_start(box, GTK_WIDGET(label), FALSE, FALSE, 0);
  gtk_widget_show(GTK_WIDGET(label));
}

// The texts of the lines as the bar holds them: the title, then the body's lines joined by "\n".
std::pair<std::string, std::string> shown_texts(GtkBox* box) {
  std::pair<std::string, std::string> texts;
  GList* lines = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* it = lines; it; it = it->next) {
    const char* text = gtk_label_get_text(GTK_LABEL(it->data));
    if (it == lines) {
      texts.first = text;
    } else {
      if (it != lines->next) texts.second += "\n";
      texts.second += text;
    }
  }
  g_list_free(lines);
  return texts;
}

// Takes the bar away: its time is up, the user closed it, or another notice takes its place (which
// `replaced` says; only a notice that goes for good is logged as gone).
void hide_notice(Window* w, bool replaced) {
  if (w->notice_timer) {
    g_source_remove(w->notice_timer);
    w->notice_timer = 0;
  }
  if (!w->notice || !gtk_widget_get_visible(w->notice)) return;
  gtk_widget_hide(w->notice);
  if (!replaced) {
    std::fprintf(stderr, "notice gone %s\n", nlohmann::json{{"window", w->label}}.dump().c_str());
    std::fflush(stderr);
  }
}

void make_notice(Window* w) {
  w->notice = gtk_info_bar_new();
  auto* bar = GTK_INFO_BAR(w->notice);
  gtk_info_bar_set_show_close_button(bar, TRUE);
  gtk_widget_set_valign(w->notice, GTK_ALIGN_START);
  gtk_widget_set_halign(w->notice, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(w->notice, 12);
  gtk_widget_set_margin_start(w->notice, 12);
  gtk_widget_set_margin_end(w->notice, 12);
  gtk_widget_set_no_show_all(w->notice, TRUE);
  w->notice_lines = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 2));
  gtk_widget_show(GTK_WIDGET(w->notice_lines));
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(bar)), GTK_WIDGET(w->notice_lines));
  g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar*, gint, gpointer data) {
                     hide_notice(static_cast<Window*>(data), false);
                   }),
                   w);
  gtk_overlay_add_overlay(w->overlay, w->notice);
}

}  // namespace

Window::~Window() {
  if (notice_timer) g_source_remove(notice_timer);
}

std::expected<void, Error> GtkBackend::show_notice(std::string_view label, const WindowNotice& notice) {
  Window* w = find(label);
  if (!w) return std::unexpected(detail::no_window(label));
  if (!w->notice) make_notice(w);
  hide_notice(w, true);
  gtk_container_foreach(
      GTK_CONTAINER(w->notice_lines), +[](GtkWidget* line, gpointer) { gtk_widget_destroy(line); }, nullptr);
  add_line(w->notice_lines, notice.title, true);
  for (std::size_t from = 0; !notice.body.empty() && from <= notice.body.size();) {
    const std::size_t end = std::min(notice.body.find('\n', from), notice.body.size());
    add_line(w->notice_lines, notice.body.substr(from, end - from), false);
    from = end + 1;
  }
  gtk_info_bar_set_message_type(GTK_INFO_BAR(w->notice), notice.error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO);
  set_direction_deep(w->notice, notice.right_to_left ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  gtk_widget_show(w->notice);
  const auto ms = notice.duration.count();
  w->notice_timer = g_timeout_add(
      ms > 0 ? static_cast<guint>(ms) : 1,
      +[](gpointer data) -> gboolean {
        auto* w = static_cast<Window*>(data);
        w->notice_timer = 0;
        hide_notice(w, false);
        return G_SOURCE_REMOVE;
      },
      w);
  // One line in the log with the texts as the bar holds them, for whoever reads the log (and the
  // window tests, which see no widget of the shell).
  const auto [title, body] = shown_texts(w->notice_lines);
  const nlohmann::json line{{"window", label}, {"title", title}, {"body", body}, {"error", notice.error}};
  std::fprintf(stderr, "notice %s\n",
               line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stderr);
  return {};
}

}  // namespace webshell::gtk
