// The message boxes as GTK dialogs on a real display: shown as windows of their own, answered by
// title only through a button they have, and closed unanswered when the application goes.
#include "shell/webkit/message_dialog.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zq::shell::webkit {
namespace {

using namespace std::chrono_literals;

// The mapped top-level windows of this process with the title.
std::vector<GtkWindow*> shown_titled(const std::string& title) {
  std::vector<GtkWindow*> found;
  // GTK hands back a fresh list that must be freed, but the windows in it are not referenced by
  // it.
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* name = gtk_window_get_title(window);
    // A window without a title gives a null name, so it is skipped before the comparison; the
    // mapped check leaves out dialogs that exist but are hidden.
    if (name && title == name && gtk_widget_get_mapped(GTK_WIDGET(window)))
      found.push_back(window);
  }
  g_list_free(windows);
  return found;
}

// Runs the main context until the condition holds or the time is up.
bool pump_until(const std::function<bool()>& condition) {
  // Each pass runs at most one pending event without blocking, so this polls the condition until
  // the ten seconds are up.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

class MessageDialogTest : public ::testing::Test {
 protected:
  // Fails the whole suite when no display can be opened; it runs once for all the tests.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  std::optional<MessageBoxAnswer> answer;
  // The callback writes whatever answer the dialog gives into the fixture's `answer`, which the
  // tests then compare.
  MessageDialogs::Answered record() {
    return [this](MessageBoxAnswer given) { answer = given; };
  }
};

TEST_F(MessageDialogTest, ABoxIsAnsweredOnlyThroughAButtonItHas) {
  struct Case {
    MessageBox box;
    MessageBoxAnswer missing_button;
    MessageBoxAnswer button;
    gint focused;  // the button that Enter presses
  };
  // The two question cases differ only in the box's last field, which moves the Enter button from
  // No to Yes.
  const std::vector<Case> cases = {
      {{"Question box", "Close?", MessageBoxButtons::yes_no, MessageBoxIcon::question, true},
       MessageBoxAnswer::ok,
       MessageBoxAnswer::no,
       GTK_RESPONSE_NO},
      {{"Question box", "Close?", MessageBoxButtons::yes_no, MessageBoxIcon::question, false},
       MessageBoxAnswer::ok,
       MessageBoxAnswer::yes,
       GTK_RESPONSE_YES},
      {{"Failure box", "It failed", MessageBoxButtons::ok, MessageBoxIcon::error, false},
       MessageBoxAnswer::no,
       MessageBoxAnswer::ok,
       GTK_RESPONSE_OK},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.box.title);
    // The fixture is shared by every pass of the loop, so the previous case's answer must not leak
    // into this one.
    answer.reset();
    MessageDialogs dialogs;
    dialogs.show(test.box, record());
    ASSERT_TRUE(pump_until([&] { return shown_titled(test.box.title).size() == 1; }));
    GtkWindow* window = shown_titled(test.box.title).front();
    GtkWidget* focused = gtk_dialog_get_widget_for_response(GTK_DIALOG(window), test.focused);
    ASSERT_TRUE(focused);
    EXPECT_EQ(gtk_window_get_focus(window), focused);

    // A foreign title and a button the box lacks must both be refused.
    EXPECT_FALSE(dialogs.answer("Another title", test.button));
    EXPECT_FALSE(dialogs.answer(test.box.title, test.missing_button));
    // Twenty idle passes give any queued reply or close a chance to run before checking that
    // nothing happened.
    for (int pass = 0; pass < 20; ++pass)
      g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(answer);
    EXPECT_EQ(shown_titled(test.box.title).size(), 1u);

    EXPECT_TRUE(dialogs.answer(test.box.title, test.button));
    // Checked without pumping, so the callback must run inside `answer` itself.
    EXPECT_EQ(answer, test.button);
    EXPECT_TRUE(pump_until([&] { return shown_titled(test.box.title).empty(); }));
    EXPECT_FALSE(dialogs.answer(test.box.title, test.button));
  }
}

TEST_F(MessageDialogTest, DialogsStillOpenCloseUnansweredWithTheirOwner) {
  {
    MessageDialogs dialogs;
    dialogs.show({"Open box", "Still here", MessageBoxButtons::ok, MessageBoxIcon::none, false},
                 record());
    ASSERT_TRUE(pump_until([&] { return shown_titled("Open box").size() == 1; }));
  }
  EXPECT_TRUE(pump_until([&] { return shown_titled("Open box").empty(); }));
  EXPECT_FALSE(answer);
}

}  // namespace
}  // namespace zq::shell::webkit
