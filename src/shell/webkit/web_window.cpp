#include "shell/webkit/web_window.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/files.h"
#include "shell/browser_arguments.h"
#include "shell/embedded_files.h"
#include "shell/global_script.h"
#include "shell/webkit/engine_processes.h"
#include "shell/webkit/failure_mapping.h"
#include "shell/webkit/x11_window.h"

namespace zq::shell::webkit {
namespace {

EmbeddedLookup& embedded_lookup() {
  static EmbeddedLookup lookup;
  return lookup;
}

std::string content_type_of(std::string_view path) {
  static const std::map<std::string_view, std::string_view> types = {
      {".html", "text/html"},        {".htm", "text/html"},  {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},   {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},  {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".woff", "font/woff"}, {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".mp4", "video/mp4"},  {".webm", "video/webm"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"}, {".map", "application/json"},
  };
  std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    auto found = types.find(path.substr(dot));
    if (found != types.end())
      return std::string(found->second);
  }
  return "application/octet-stream";
}

void serve_embedded_file(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/")
    path = "/index.html";
  std::optional<std::string> bytes;
  if (embedded_lookup())
    bytes = embedded_lookup()(path);
  if (!bytes) {
    GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                "no embedded file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* held = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(held->size()),
                                   content_type_of(path).c_str());
  g_object_unref(stream);
  g_bytes_unref(data);
}

// A reference to the engine's reply for one bridge message and to the script context of its
// value; given up on the event-loop thread with the answer: the last reference to a script
// context frees it, and the engine's script objects belong to that thread.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  ~PendingReply() {
    if (reply)
      webkit_script_message_reply_unref(reply);
    if (context)
      g_object_unref(context);
  }
};

// How many answers the web view has handed to its pages, and how many of them the pages are
// known to have acted on; event-loop thread only.
struct AnswerCount {
  std::uint64_t given = 0;
  std::uint64_t taken = 0;
};

// Whether the page's process answers: the sign of life asked for, and whether its silence has
// been reported. Shared with the answers in flight, which may come after the web view is gone.
struct Responsiveness {
  WebWindow::Native* native = nullptr;  // none once the web view is gone
  guint source = 0;
  std::optional<gint64> asked_at;  // monotonic microseconds of the question without an answer
  bool silence_reported = false;   // reported as not responding, and no answer since
};

}  // namespace

struct WebWindow::Native : public WebView {
  EventLoop* loop = nullptr;
  WindowSettings settings;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool destroyed = false;
  std::function<void(const BridgeCaller&, const std::string&, Responder)> on_message;
  std::function<void()> on_destroyed;
  std::function<void(std::uint32_t, std::uint32_t)> on_resized;
  std::function<void(const WindowPlacement&)> on_placed;
  WindowEventHandler event_handler;
  std::vector<NavigationHandler> navigation_handlers;
  std::vector<ProcessFailedHandler> process_failed_handlers;
  std::vector<PageRequestRefusedHandler> refused_handlers;
  // The embedded page the shell itself is opening: the one navigation to its scheme allowed next.
  std::string embedded_permit;
  std::uint64_t page_load = 0;             // top-level documents committed so far
  std::string page_address;                // of the last of them
  std::optional<std::int32_t> load_error;  // of the main-frame load under way
  std::string load_address;                // of the main-frame load under way
  guint commit_limit_source = 0;           // while the main-frame load under way has not committed
  bool load_unanswered = false;            // that load was given up at its commit limit
  std::shared_ptr<Responsiveness> responsiveness = std::make_shared<Responsiveness>();
  std::shared_ptr<AnswerCount> answers = std::make_shared<AnswerCount>();

  ~Native() override {
    if (commit_limit_source)
      g_source_remove(commit_limit_source);
    if (responsiveness->source)
      g_source_remove(responsiveness->source);
    responsiveness->native = nullptr;
    if (content)
      g_object_unref(content);
    if (window && !destroyed)
      gtk_widget_destroy(window);
  }

  Status navigate(const std::string& address) override {
    if (destroyed)
      return Failure{"the web view is gone"};
    open_as_shell(address);
    return {};
  }
  Status navigate_to_string(const std::string& html) override {
    if (destroyed)
      return Failure{"the web view is gone"};
    webkit_web_view_load_html(view, html.c_str(), "about:blank");
    return {};
  }
  Status reload() override {
    if (destroyed)
      return Failure{"the web view is gone"};
    const char* shown = webkit_web_view_get_uri(view);
    permit_embedded(shown ? shown : "");
    webkit_web_view_reload(view);
    return {};
  }
  void call_protocol_method(const std::string& method, const std::string& parameters_json,
                            ProtocolCallback callback) override;
  Status add_navigation_completed(NavigationHandler handler) override {
    navigation_handlers.push_back(std::move(handler));
    return {};
  }
  Status add_process_failed(ProcessFailedHandler handler) override {
    process_failed_handlers.push_back(std::move(handler));
    return {};
  }
  Status add_page_request_refused(PageRequestRefusedHandler handler) override {
    refused_handlers.push_back(std::move(handler));
    return {};
  }

  void report_navigation(const NavigationCompleted& completed) {
    auto handlers = navigation_handlers;
    for (auto& handler : handlers)
      handler(*this, completed);
  }
  void report_process_failed(const ProcessFailed& failed) {
    auto handlers = process_failed_handlers;
    for (auto& handler : handlers)
      handler(*this, failed);
  }
  void report_refused(PageRequest request, std::string target_address = {}) {
    PageRequestRefused refused;
    refused.request = request;
    // The view's own address already follows a load under way, even one being refused.
    refused.page_address = page_address;
    refused.target_address = std::move(target_address);
    refused.page_load = page_load;
    auto handlers = refused_handlers;
    for (auto& handler : handlers)
      handler(*this, refused);
  }

  // Only the shell opens its own embedded pages: what it asks for here is the one navigation to
  // their scheme that the policy lets through next.
  void permit_embedded(std::string_view address) {
    embedded_permit = is_embedded_address(address) ? std::string(address) : std::string();
  }
  void open_as_shell(const std::string& address) {
    permit_embedded(address);
    webkit_web_view_load_uri(view, address.c_str());
  }
};

namespace {

using Native = WebWindow::Native;

// Screenshots through the engine's snapshot, encoded as the developer protocol's
// Page.captureScreenshot answers: {"data": base64}. Other methods have no equivalent here.
struct SnapshotRequest {
  Native* native;
  std::string format;
  int quality;
  WebView::ProtocolCallback callback;
};

void snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    std::string text = error ? error->message : "the snapshot failed";
    if (error)
      g_error_free(error);
    return request->callback(Failure{text});
  }
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
  cairo_surface_destroy(surface);
  if (!pixbuf)
    return request->callback(Failure{"the snapshot could not be read"});
  gchar* buffer = nullptr;
  gsize size = 0;
  gboolean saved = FALSE;
  if (request->format == "jpeg") {
    std::string quality = std::to_string(request->quality);
    saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality",
                                      quality.c_str(), nullptr);
  } else {
    saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  }
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "the snapshot could not be encoded";
    if (error)
      g_error_free(error);
    return request->callback(Failure{text});
  }
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
  g_free(buffer);
  nlohmann::json answer = {{"data", encoded}};
  g_free(encoded);
  request->callback(answer.dump());
}

// The engine's current address follows a load while it starts, is redirected and commits; a
// load that fails before it commits puts it back to the page shown before ("" at the first load
// and after a renderer crash, about:blank under a page shown from a string). So the address a
// load was after is kept from those steps for when it fails; load-failed's own has the last word.
void note_load_address(Native& native, const char* address) {
  if (address && *address)
    native.load_address = address;
}

// A load that has not committed within its limit is stopped; its finish then reports it as
// unanswered rather than as the cancellation the stop causes.
gboolean on_commit_limit(gpointer data) {
  auto* native = static_cast<Native*>(data);
  native->commit_limit_source = 0;
  if (!native->destroyed && webkit_web_view_is_loading(native->view)) {
    native->load_unanswered = true;
    webkit_web_view_stop_loading(native->view);
  }
  return G_SOURCE_REMOVE;
}

void end_commit_limit(Native& native) {
  if (native.commit_limit_source) {
    g_source_remove(native.commit_limit_source);
    native.commit_limit_source = 0;
  }
}

void follow_commit_limit(Native& native, WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) {
    end_commit_limit(native);
    native.load_unanswered = false;
    native.commit_limit_source =
        g_timeout_add(static_cast<guint>(std::chrono::milliseconds(load_commit_limit).count()),
                      on_commit_limit, &native);
  } else if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
    end_commit_limit(native);
  }
}

void took_sign_of_life(Native& native);

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* native = static_cast<Native*>(data);
  follow_commit_limit(*native, event);
  if (event == WEBKIT_LOAD_COMMITTED)
    took_sign_of_life(*native);
  if (event == WEBKIT_LOAD_STARTED) {
    native->load_error.reset();
    native->load_address.clear();
  }
  if (event != WEBKIT_LOAD_FINISHED) {
    note_load_address(*native, webkit_web_view_get_uri(view));
    return;
  }
  std::optional<std::int32_t> http_status;
  std::string address = std::exchange(native->load_address, {});
  if (!native->load_error && !native->load_unanswered) {
    // A load that succeeded is the document shown now. Its finish can also arrive after the next
    // load has started (when that one runs in another web process), so the address that load
    // started with must not be taken for it.
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    const char* shown = resource ? webkit_web_resource_get_uri(resource) : nullptr;
    address = shown ? shown : "";
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    if (uri && (g_str_has_prefix(uri, "http:") || g_str_has_prefix(uri, "https:"))) {
      http_status = static_cast<std::int32_t>(webkit_uri_response_get_status_code(response));
    }
  }
  auto completed =
      std::exchange(native->load_unanswered, false)
          ? unanswered_navigation(std::move(address))
          : navigation_completed_from(native->load_error, http_status, std::move(address));
  native->load_error.reset();
  native->report_navigation(completed);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_address, GError* error,
                        gpointer data) {
  auto* native = static_cast<Native*>(data);
  note_load_address(*native, failing_address);
  if (!native->load_error)
    native->load_error = web_error_status_from(error);
  // The engine's own error page would count as a second, successful navigation.
  return TRUE;
}

gboolean on_load_failed_tls(WebKitWebView*, gchar* failing_address, GTlsCertificate*,
                            GTlsCertificateFlags errors, gpointer data) {
  auto* native = static_cast<Native*>(data);
  note_load_address(*native, failing_address);
  native->load_error = web_error_status_from_tls(errors);
  return FALSE;  // the engine goes on with load-failed, which keeps this status
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  // A load that dies with its renderer is not waited for: the page watch reloads the page. Nor
  // is a question that went to it: the next renderer is asked anew.
  end_commit_limit(*static_cast<Native*>(data));
  took_sign_of_life(*static_cast<Native*>(data));
  static_cast<Native*>(data)->report_process_failed(
      ProcessFailed{process_failed_kind_from(reason)});
}

// One report per silence, whether the engine noticed it (it asks the page's process when it
// has input or a load for it) or the sign of life below went unanswered.
void note_responsiveness(Native& native, bool responsive) {
  Responsiveness& watch = *native.responsiveness;
  if (responsive) {
    watch.silence_reported = false;
    return;
  }
  if (std::exchange(watch.silence_reported, true))
    return;
  if (auto failed = process_failed_from_responsiveness(false))
    native.report_process_failed(*failed);
}

// A committed load is the page's process at work. A question that went to a process that has
// since been replaced (or has ended) may never be answered, so the next one goes out regardless.
void took_sign_of_life(Native& native) {
  native.responsiveness->asked_at.reset();
  note_responsiveness(native, true);
}

void on_responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  note_responsiveness(*static_cast<Native*>(data),
                      webkit_web_view_get_is_web_process_responsive(view));
}

// The engine asks the page's process whether it answers only when it has something for it, so
// a page on a screen that nobody touches could freeze unnoticed. It is asked regularly instead,
// with a script that does nothing, in the bridge's world where no page script sees it; any
// outcome, an error included, is an answer.
constexpr guint sign_of_life_period_ms = 5000;
constexpr gint64 sign_of_life_limit_us = 10'000'000;

void sign_of_life_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Responsiveness>> held(
      static_cast<std::shared_ptr<Responsiveness>*>(data));
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
    g_object_unref(value);
  }
  Responsiveness& watch = **held;
  watch.asked_at.reset();
  if (watch.native)
    note_responsiveness(*watch.native, true);
}

gboolean ask_for_sign_of_life(gpointer data) {
  auto* native = static_cast<Native*>(data);
  Responsiveness& watch = *native->responsiveness;
  if (native->destroyed) {
    watch.source = 0;
    return G_SOURCE_REMOVE;
  }
  const gint64 now = g_get_monotonic_time();
  if (watch.asked_at) {
    if (now - *watch.asked_at >= sign_of_life_limit_us)
      note_responsiveness(*native, false);
    return G_SOURCE_CONTINUE;
  }
  watch.asked_at = now;
  const std::string world(bridge_world_name);
  webkit_web_view_evaluate_javascript(native->view, "0", -1, world.c_str(), nullptr, nullptr,
                                      sign_of_life_answered,
                                      new std::shared_ptr<Responsiveness>(native->responsiveness));
  return G_SOURCE_CONTINUE;
}

void watch_responsiveness(Native& native) {
  native.responsiveness->native = &native;
  native.responsiveness->source =
      g_timeout_add(sign_of_life_period_ms, ask_for_sign_of_life, &native);
}

// The length of a string of the message's script context, in UTF-16 units, read without
// copying the string out of it.
double script_string_length(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* measure =
      jsc_context_evaluate(context, "(function (text) { return text.length; })", -1);
  JSCValue* length = jsc_value_function_call(measure, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  const double result = jsc_value_is_number(length) ? jsc_value_to_double(length) : -1;
  g_object_unref(length);
  g_object_unref(measure);
  return result;
}

// Only the bridge's own script can post here (the handler lives in its world), and it posts a
// string; whatever else arrives is refused before it is read.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* native = static_cast<Native*>(data);
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  EventLoop* loop = native->loop;
  Responder responder([pending, loop, answers = native->answers](Answer answer) mutable {
    // The answer takes the only reference along, so that a worker thread that answered keeps
    // none of it.
    auto deliver = [pending = std::move(pending), answers, text = bridge_answer_text(answer)] {
      JSCValue* result = jsc_value_new_string(pending->context, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
      ++answers->given;
    };
    // The engine's reply is only touched on the event-loop thread: at once when the answer is
    // given there, so that it is on its way before whatever the command does next.
    if (loop->is_loop_thread())
      deliver();
    else
      (void)loop->post(std::move(deliver));
  });
  if (!jsc_value_is_string(value)) {
    responder.reject("the shell cannot read this call");
    return TRUE;
  }
  const double length = script_string_length(value);
  if (length < 0 || length > static_cast<double>(max_message_length)) {
    responder.reject(oversized_call_text());
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  BridgeCaller caller;
  caller.window_label = native->settings.label;
  caller.webview_label = native->settings.label;
  const char* uri = webkit_web_view_get_uri(native->view);
  caller.shown_address = uri ? uri : "";
  if (native->on_message) {
    native->on_message(caller, message, std::move(responder));
  } else {
    responder.reject(acl_refusal_text("?"));
  }
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* native = static_cast<Native*>(data);
  if (!native->event_handler)
    return FALSE;
  WindowEvent event{WindowEvent::Kind::close_requested, false};
  native->event_handler(event);
  return event.prevent_close ? TRUE : FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* native = static_cast<Native*>(data);
  if (native->event_handler) {
    WindowEvent window_event{event->in ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused,
                             false};
    native->event_handler(window_event);
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* native = static_cast<Native*>(data);
  native->destroyed = true;
  if (native->on_destroyed)
    native->on_destroyed();
}

// The web view fills the borderless window, so its allocation is the window's inner size; GTK
// counts in logical pixels, the page's dashboard in the screen's own.
void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* native = static_cast<Native*>(data);
  if (!native->on_resized || allocation->width < 0 || allocation->height < 0)
    return;
  const auto scale = static_cast<std::uint32_t>(std::max(1, gtk_widget_get_scale_factor(widget)));
  native->on_resized(static_cast<std::uint32_t>(allocation->width) * scale,
                     static_cast<std::uint32_t>(allocation->height) * scale);
}

ScreenArea area_of(const GdkRectangle& rectangle) {
  return ScreenArea{rectangle.x, rectangle.y, rectangle.x + rectangle.width,
                    rectangle.y + rectangle.height};
}

// Read back from the window system on every move, resize and state change, so that another
// thread can compare the window with its monitor without waiting for the loop.
void report_placement(Native& native) {
  GdkWindow* gdk_window = gtk_widget_get_window(native.window);
  if (!native.on_placed || !gdk_window || !gtk_widget_get_mapped(native.window) ||
      (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_WITHDRAWN)) {
    return;
  }
  WindowPlacement placement;
  placement.minimised = (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  placement.window = area_of(frame);
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  if (GdkMonitor* monitor =
          display ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    placement.monitor = area_of(geometry);
  }
  native.on_placed(placement);
}

// For the configure, window-state and map events alike.
gboolean on_placement_event(GtkWidget*, GdkEvent*, gpointer data) {
  report_placement(*static_cast<Native*>(data));
  return FALSE;
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  const std::size_t row = std::size_t{icon.width} * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != row * icon.height)
    return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* image =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(row));
  g_bytes_unref(bytes);
  if (!image)
    return;
  gtk_window_set_icon(window, image);
  g_object_unref(image);
}

void place_on_monitor(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor)
    return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // Without a window manager a full-screen request is not honoured: cover the monitor anyway.
  gtk_window_move(window, area.x, area.y);
  gtk_window_set_default_size(window, area.width, area.height);
}

// --- what pages ask for that the web view answers by itself ------------------------------------

// A navigation of any frame to the embedded pages' scheme goes ahead only when the shell itself
// opened that page; any other is refused before anything of it is fetched, whatever asked for
// it (a page, a frame, a redirect, the history).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  auto* native = static_cast<Native*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!target || !is_embedded_address(target))
    return FALSE;
  if (!native->embedded_permit.empty() && native->embedded_permit == target) {
    native->embedded_permit.clear();
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  native->report_refused(PageRequest::embedded_page, target);
  return TRUE;
}

// Nobody is at the screen to answer a page's question, and the engine's own dialog would hold
// up every page of the view until somebody did.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  PageRequest request = PageRequest::alert;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      request = PageRequest::confirm;
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      request = PageRequest::leave_page;
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // With no text given, the page's prompt() gets null, as for a cancelled dialog.
      request = PageRequest::prompt;
      break;
  }
  static_cast<Native*>(data)->report_refused(request);
  return TRUE;  // the dialog closes when the signal returns
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
  static_cast<Native*>(data)->report_refused(PageRequest::print);
  return TRUE;
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  std::string site;
  if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
    if (gchar* text = webkit_security_origin_to_string(origin)) {
      site = text;
      g_free(text);
    }
    webkit_security_origin_unref(origin);
  }
  // Without credentials the site's own answer to a refused password is what the page gets, as
  // after a person's cancel; a cancelled request would leave the frame's load unfinished.
  webkit_authentication_request_authenticate(request, nullptr);
  static_cast<Native*>(data)->report_refused(PageRequest::password, std::move(site));
  return TRUE;
}

void count_page_loads(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED)
    return;
  auto* native = static_cast<Native*>(data);
  ++native->page_load;
  const char* shown = webkit_web_view_get_uri(view);
  native->page_address = shown ? shown : "";
}

void answer_page_requests(Native& native) {
  g_signal_connect(native.view, "decide-policy", G_CALLBACK(on_decide_policy), &native);
  g_signal_connect(native.view, "script-dialog", G_CALLBACK(on_script_dialog), &native);
  g_signal_connect(native.view, "print", G_CALLBACK(on_print), &native);
  g_signal_connect(native.view, "authenticate", G_CALLBACK(on_authenticate), &native);
  g_signal_connect(native.view, "load-changed", G_CALLBACK(count_page_loads), &native);
}

}  // namespace

void Native::call_protocol_method(const std::string& method, const std::string& parameters_json,
                                  ProtocolCallback callback) {
  if (destroyed)
    return callback(Failure{"the web view is gone"});
  if (method != "Page.captureScreenshot") {
    return callback(Failure{"the developer-protocol method " + method +
                            " is not available in this web engine"});
  }
  nlohmann::json parameters = nlohmann::json::parse(parameters_json, nullptr, false);
  auto request = std::make_unique<SnapshotRequest>();
  request->native = this;
  request->format = "png";
  request->quality = 100;
  if (parameters.is_object()) {
    if (auto format = parameters.find("format"); format != parameters.end() && format->is_string())
      request->format = format->get<std::string>();
    if (auto quality = parameters.find("quality");
        quality != parameters.end() && quality->is_number_integer())
      request->quality = std::clamp(quality->get<int>(), 0, 100);
  }
  if (request->format != "png" && request->format != "jpeg") {
    return callback(Failure{"unsupported screenshot format " + request->format});
  }
  request->callback = std::move(callback);
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, snapshot_done, request.release());
}

namespace {

WebKitWebContext*& engine_context() {
  static WebKitWebContext* context = nullptr;
  return context;
}

// The player's web data lives with its other local data, as the Windows web view keeps it, so
// that the free space reported for that folder is the space the web view fills.
WebKitWebContext* context_keeping_data_in(const std::filesystem::path& folder) {
  const std::filesystem::path data = folder / "WebKitGTK";
  // Private to the user before the engine puts cookies and storage there; the engine makes
  // what is missing itself when this fails.
  (void)platform::create_directories(data);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                      (data / "cache").c_str(), nullptr);
  if (!manager)
    return nullptr;
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

Status prepare_engine(EmbeddedLookup embedded_files,
                      std::optional<std::filesystem::path> data_folder) {
  static std::once_flag once;
  static bool prepared = false;
  std::call_once(once, [&] {
    // Before the engine starts its first process, so that every one of them ends with us.
    remove_runtime_folders_of_ended_engines();
    end_engine_processes_with_this_process();
    embedded_lookup() = std::move(embedded_files);
    WebKitWebContext* context =
        data_folder ? context_keeping_data_in(*data_folder) : webkit_web_context_get_default();
    if (!context)
      return;
    engine_context() = context;
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, std::string(embedded_scheme).c_str(),
                                           serve_embedded_file, nullptr, nullptr);
    prepared = true;
  });
  if (!prepared)
    return Failure{"the web engine's context could not be created"};
  return {};
}

Result<std::unique_ptr<WebWindow>> WebWindow::create(WebWindowSetup setup, EventLoop& loop) {
  auto native = std::make_unique<Native>();
  native->loop = &loop;
  native->settings = std::move(setup.settings);
  native->on_message = std::move(setup.on_message);
  native->on_destroyed = std::move(setup.on_destroyed);
  native->on_resized = std::move(setup.on_resized);
  native->on_placed = std::move(setup.on_placed);
  const WindowSettings& settings = native->settings;

  native->content = webkit_user_content_manager_new();
  // The bridge's script and the message handler live in a world of their own, so that no page
  // script, in any frame, can post to the handler or touch what the bridge's script holds.
  const std::string world(bridge_world_name);
  WebKitUserScript* bridge_script = webkit_user_script_new_for_world(
      setup.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(native->content, bridge_script);
  webkit_user_script_unref(bridge_script);
  for (const std::string& script : setup.scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(native->content, user_script);
    webkit_user_script_unref(user_script);
  }
  const std::string handler_name(message_handler_name);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          native->content, handler_name.c_str(), world.c_str())) {
    return Failure{"the web view's message handler could not be registered"};
  }
  g_signal_connect(native->content, ("script-message-with-reply-received::" + handler_name).c_str(),
                   G_CALLBACK(on_script_message), native.get());

  const EngineSettings engine = map_browser_arguments(settings.browser_arguments);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay",
      engine.autoplay_without_user_gesture ? WEBKIT_AUTOPLAY_ALLOW
                                           : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
      nullptr);
  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_context(), "user-content-manager",
                   native->content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  if (!view_widget)
    return Failure{"the web view could not be created"};
  native->view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* view_settings = webkit_web_view_get_settings(native->view);
  if (!engine.throttle_hidden_pages) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0) {
        webkit_settings_set_feature_enabled(view_settings, feature, FALSE);
      }
    }
    webkit_feature_list_unref(features);
  }
  if (engine.autoplay_without_user_gesture) {
    webkit_settings_set_media_playback_requires_user_gesture(view_settings, FALSE);
  }

  native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!native->window)
    return Failure{"the window could not be created"};
  GtkWindow* window = GTK_WINDOW(native->window);
  gtk_window_set_title(window, settings.title.c_str());
  set_icon(window, setup.icon);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, settings.skip_taskbar);
  if (settings.fullscreen) {
    place_on_monitor(window);
    gtk_window_fullscreen(window);
  }
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  g_signal_connect(native->view, "load-changed", G_CALLBACK(on_load_changed), native.get());
  g_signal_connect(native->view, "load-failed", G_CALLBACK(on_load_failed), native.get());
  g_signal_connect(native->view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_tls),
                   native.get());
  g_signal_connect(native->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   native.get());
  g_signal_connect(native->view, "notify::is-web-process-responsive",
                   G_CALLBACK(on_responsiveness_changed), native.get());
  g_signal_connect(native->window, "delete-event", G_CALLBACK(on_delete), native.get());
  g_signal_connect(native->window, "focus-in-event", G_CALLBACK(on_focus), native.get());
  g_signal_connect(native->window, "focus-out-event", G_CALLBACK(on_focus), native.get());
  g_signal_connect(native->window, "destroy", G_CALLBACK(on_destroy), native.get());
  g_signal_connect(view_widget, "size-allocate", G_CALLBACK(on_size_allocate), native.get());
  for (const char* signal : {"configure-event", "window-state-event", "map-event"})
    g_signal_connect(native->window, signal, G_CALLBACK(on_placement_event), native.get());

  watch_responsiveness(*native);
  answer_page_requests(*native);

  gtk_widget_show_all(native->window);
  if (!settings.address.empty())
    native->open_as_shell(settings.address);
  return std::unique_ptr<WebWindow>(new WebWindow(std::move(native)));
}

WebWindow::WebWindow(std::unique_ptr<Native> native) : native_(std::move(native)) {}
WebWindow::~WebWindow() = default;

const std::string& WebWindow::label() const {
  return native_->settings.label;
}
WebView& WebWindow::webview() {
  return *native_;
}
bool WebWindow::alive() const {
  return !native_->destroyed;
}

void WebWindow::present() {
  if (native_->destroyed)
    return;
  gtk_window_present(GTK_WINDOW(native_->window));
}

void WebWindow::restore() {
  if (native_->destroyed)
    return;
  gtk_window_deiconify(GTK_WINDOW(native_->window));
  gtk_window_present(GTK_WINDOW(native_->window));
}

void WebWindow::cover(const ScreenArea& area) {
  if (native_->destroyed || area.right <= area.left || area.bottom <= area.top)
    return;
  GtkWindow* window = GTK_WINDOW(native_->window);
  gtk_window_set_keep_above(window, TRUE);
  // A window the user cannot resize is held by a window manager to the one size its toolkit
  // asks for, in full screen too: that size is the area's, so that a changed monitor (a mode
  // switched, another monitor) is covered too, and only when asked.
  GdkGeometry size{};
  size.min_width = size.max_width = area.right - area.left;
  size.min_height = size.max_height = area.bottom - area.top;
  gtk_widget_set_size_request(native_->window, size.min_width, size.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &size,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  // Straight to the window system: the window is not resizable for the user, and GTK would
  // otherwise keep the size it last asked for.
  if (GdkWindow* gdk_window = gtk_widget_get_window(native_->window)) {
    gdk_window_move_resize(gdk_window, area.left, area.top, area.right - area.left,
                           area.bottom - area.top);
  }
  if (native_->settings.fullscreen)
    gtk_window_fullscreen(window);
}

namespace {

struct AnswersAsked {
  std::shared_ptr<AnswerCount> answers;
  std::uint64_t given = 0;  // when the page was asked
  std::function<void()> done;
};

void answers_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AnswersAsked> asked(static_cast<AnswersAsked*>(data));
  // An error (no page, a page being replaced) says as much as a success: nothing more to wait for.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(source), result, nullptr)) {
    g_object_unref(value);
  }
  asked->answers->taken = std::max(asked->answers->taken, asked->given);
  asked->done();
}

}  // namespace

void WebWindow::when_answers_delivered(std::function<void()> done) {
  const std::shared_ptr<AnswerCount>& answers = native_->answers;
  if (native_->destroyed || answers->taken == answers->given)
    return done();
  // The engine carries the answers and this request to the page's process in order, and the
  // page's script acts on an answer before the next task of that process; a task of the
  // bridge's world therefore finishes after every answer given before it has been acted on.
  static constexpr std::string_view after_a_task =
      "await new Promise(function (resolve) { setTimeout(resolve, 0); }); return true;";
  const std::string world(bridge_world_name);
  webkit_web_view_call_async_javascript_function(
      native_->view, after_a_task.data(), static_cast<gssize>(after_a_task.size()), nullptr,
      world.c_str(), nullptr, nullptr, answers_delivered,
      new AnswersAsked{answers, answers->given, std::move(done)});
}

void WebWindow::set_event_handler(WindowEventHandler handler) {
  native_->event_handler = std::move(handler);
}

std::optional<std::uint64_t> WebWindow::native_handle() {
  if (native_->destroyed)
    return std::nullopt;
  return x11_window_id(native_->window);
}

}  // namespace zq::shell::webkit
