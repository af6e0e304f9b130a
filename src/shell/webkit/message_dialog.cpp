/*
 * Shows message boxes as GTK dialogs with no owner window and routes each answer back to its
 * caller. `show` builds the dialog, picks its default button and focus, and stores an `Open`
 * record in the owner's list, whose address is the data of its response handler. That handler
 * disconnects itself, turns the GTK response into an answer, drops the record, destroys the widget
 * and only then calls the callback. `answer` raises a response on a matching dialog, so it takes
 * the same path.
 */
#include "shell/webkit/message_dialog.h"

#include <gtk/gtk.h>

#include "shell/webkit/x11_window.h"

namespace zq::shell::webkit {

// One shown dialog, owned by `owner->open_`; its address is the signal data that `on_response` and
// the destructor disconnect by.
struct MessageDialogs::Open {
  MessageDialogs* owner = nullptr;
  GtkWidget* dialog = nullptr;
  std::string title;
  MessageBoxButtons buttons = MessageBoxButtons::ok;
  Answered answered;

  static void on_response(GtkDialog* dialog, gint response, gpointer data);
};

namespace {

// A yes/no box has Yes and No and any other box only OK, so answering Yes to an OK box finds
// nothing.
bool has_button(MessageBoxButtons buttons, MessageBoxAnswer answer) {
  if (buttons == MessageBoxButtons::yes_no)
    return answer == MessageBoxAnswer::yes || answer == MessageBoxAnswer::no;
  return answer == MessageBoxAnswer::ok;
}

gint response_for(MessageBoxAnswer answer) {
  switch (answer) {
    case MessageBoxAnswer::yes:
      return GTK_RESPONSE_YES;
    case MessageBoxAnswer::no:
      return GTK_RESPONSE_NO;
    default:
      return GTK_RESPONSE_OK;
  }
}

// Escape and the window's close are the box's way out that changes nothing: No, or OK.
MessageBoxAnswer answer_for(gint response, MessageBoxButtons buttons) {
  switch (response) {
    case GTK_RESPONSE_YES:
      return MessageBoxAnswer::yes;
    case GTK_RESPONSE_NO:
      return MessageBoxAnswer::no;
    case GTK_RESPONSE_OK:
      return MessageBoxAnswer::ok;
    default:
      return buttons == MessageBoxButtons::yes_no ? MessageBoxAnswer::no : MessageBoxAnswer::ok;
  }
}

// A window manager focuses a new window as it maps it; without one the box takes the keys
// itself, once it is on the screen, so that Enter and Escape answer it wherever the pointer is.
gboolean on_mapped(GtkWidget* dialog, GdkEvent*, gpointer) {
  focus_without_window_manager(dialog);
  return FALSE;
}

GtkMessageType message_type(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::question:
      return GTK_MESSAGE_QUESTION;
    case MessageBoxIcon::error:
      return GTK_MESSAGE_ERROR;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

}  // namespace

void MessageDialogs::Open::on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<Open*>(data);
  // First, so that this dialog's signals never reach the record freed below.
  g_signal_handlers_disconnect_by_data(dialog, open);
  MessageBoxAnswer answer = answer_for(response, open->buttons);
  // Moved out before `remove_if` frees the record that holds it, and called last, so the callback
  // may show or answer other boxes without this dialog or the list still being in use.
  Answered answered = std::move(open->answered);
  open->owner->open_.remove_if(
      [open](const std::unique_ptr<Open>& entry) { return entry.get() == open; });
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (answered)
    answered(answer);
}

MessageDialogs::MessageDialogs() = default;

// Disconnected before the destroy, so `on_response` never runs for these and no callback is
// called.
MessageDialogs::~MessageDialogs() {
  for (const auto& open : open_) {
    g_signal_handlers_disconnect_by_data(open->dialog, open.get());
    gtk_widget_destroy(open->dialog);
  }
}

void MessageDialogs::show(const MessageBox& box, Answered answered) {
  const bool yes_no = box.buttons == MessageBoxButtons::yes_no;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(box.icon),
                             yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", box.text.c_str());
  // Nothing is stored, and the caller hears `failed` before `show` returns.
  if (!dialog) {
    answered(MessageBoxAnswer::failed);
    return;
  }
  GtkWindow* window = GTK_WINDOW(dialog);
  gtk_window_set_title(window, box.title.c_str());
  // Above the player window, which is itself kept above the others.
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // A yes/no box with `no_is_default` makes Enter answer No; without it, Yes.
  const gint chosen = !yes_no             ? GTK_RESPONSE_OK
                      : box.no_is_default ? GTK_RESPONSE_NO
                                          : GTK_RESPONSE_YES;
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), chosen);
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), chosen))
    gtk_widget_grab_focus(button);

  auto open = std::make_unique<Open>();
  open->owner = this;
  open->dialog = dialog;
  open->title = box.title;
  open->buttons = box.buttons;
  open->answered = std::move(answered);
  g_signal_connect(dialog, "response", G_CALLBACK(Open::on_response), open.get());
  g_signal_connect(dialog, "map-event", G_CALLBACK(on_mapped), nullptr);
  // Listed before it is presented, so `answer` can reach it as soon as it is on the screen.
  open_.push_back(std::move(open));
  gtk_window_present(window);
}

bool MessageDialogs::answer(const std::string& title, MessageBoxAnswer answer) {
  GtkWidget* found = nullptr;
  for (const auto& open : open_) {
    if (open->title == title && has_button(open->buttons, answer)) {
      found = open->dialog;
      break;
    }
  }
  if (!found)
    return false;
  // The response is emitted straight away, so the record is gone and the callback has run before
  // this returns true.
  gtk_dialog_response(GTK_DIALOG(found), response_for(answer));
  return true;
}

}  // namespace zq::shell::webkit
