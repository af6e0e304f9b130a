// The shell itself in this process, on the real engine: a page shown from an HTML string (as
// the offline page is) can call nothing, while a page of the shell's embedded-files scheme is
// the local context and is answered.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "e2e/player/player_fixture.h"
#include "lib/dispatcher.h"
#include "lib/player_main.h"
#include "lib/setup.h"
#include "support/temp_home.h"
#include "updater/update_guards.h"

namespace zq::test_support {
namespace {

// Builds a page that reports "<name>-loaded" with its address, then calls `shell_version` under
// `name`; reports go to the absolute `origin + "/report"` because neither about:blank nor the
// embedded scheme is served by the test server, so a relative path would not reach it.
std::string reporting_page(const std::string& name, const std::string& origin) {
  return page_script_prelude(origin + "/report") + R"(<script>
(async () => {
  await report(")" +
         name + R"(-loaded", { href: location.href });
  await run(")" +
         name + R"(", "shell_version");
})();
</script>)";
}

TEST(LocalPages, HtmlStringIsRefusedEmbeddedPageIsAnswered) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  ASSERT_TRUE(server.start());
  const std::string origin = server.origin();

  static lib::AppContext context = lib::build_app_context();
  shell::ShellConfig config = lib::shell_config(context);
  // Only `/check.html` is served from the embedded files; any other path gets nothing.
  config.embedded_file = [origin](std::string_view path) -> std::optional<std::string> {
    if (path == "/check.html")
      return reporting_page("embedded", origin);
    return std::nullopt;
  };
  shell::ApplicationBuilder builder;
  builder.command_handler(lib::dispatch_command).setup([origin](shell::Application& app) {
    app.managed_state().manage(std::make_shared<updater::UpdateGuards>());
    // The window opens on about:blank and the string page is shown in it, which is why the string
    // page later reports about:blank as its address.
    if (Status created = app.create_window(lib::main_window_settings("about:blank")); !created) {
      return created;
    }
    return app.run_on_webview("main", [origin](shell::WebView& view) {
      (void)view.navigate_to_string(reporting_page("html-string", origin));
    });
  });
  auto app = builder.build(config);
  ASSERT_TRUE(app.ok()) << app.error();
  shell::Application& running = *app.value();

  std::vector<Result<std::string>> protocol_answers;
  // `running.run()` holds the main thread, so this thread drives the steps in order: wait for the
  // string page's call, navigate to the embedded page, wait for its call, then make the protocol
  // calls. It ends with `exit(0)` in every case, so `run()` returns even when a report never came.
  std::thread driver([&] {
    if (reports.wait_for("html-string")) {
      (void)running.run_on_webview("main", [](shell::WebView& view) {
        (void)view.navigate("zandrelquove://localhost/check.html");
      });
      reports.wait_for("embedded");
      // The developer-protocol screenshot and a method this engine does not have.
      for (auto [method, parameters] :
           {std::pair{"Page.captureScreenshot", R"({"format":"jpeg","quality":50})"},
            std::pair{"Page.captureScreenshot", "{}"}, std::pair{"Runtime.evaluate", "{}"}}) {
        // The promise is shared because the engine's callback holds its own copy after this loop
        // step has moved on.
        auto done = std::make_shared<std::promise<Result<std::string>>>();
        auto answer = done->get_future();
        (void)running.run_on_webview(
            "main", [done, method = std::string(method),
                     parameters = std::string(parameters)](shell::WebView& view) {
              view.call_protocol_method(method, parameters, [done](Result<std::string> result) {
                done->set_value(std::move(result));
              });
            });
        // An answer that does not come within 20 s is not recorded, so the count check below fails
        // instead of the test hanging.
        if (answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
          protocol_answers.push_back(answer.get());
        }
      }
    }
    running.exit(0);
  });
  auto exit_code = running.run();
  driver.join();
  ASSERT_TRUE(exit_code.ok());

  // `run()` has returned, so waiting zero seconds only reads what already came in.
  auto html_string = reports.wait_for("html-string", std::chrono::seconds(0));
  ASSERT_TRUE(html_string) << "the HTML-string page never called";
  EXPECT_EQ((*reports.wait_for("html-string-loaded"))["href"], "about:blank");
  EXPECT_EQ((*html_string)["error"], "Command shell_version not allowed by ACL");
  auto embedded = reports.wait_for("embedded", std::chrono::seconds(0));
  ASSERT_TRUE(embedded) << "the embedded page never called";
  EXPECT_EQ((*reports.wait_for("embedded-loaded"))["href"], "zandrelquove://localhost/check.html");
  EXPECT_EQ((*embedded)["value"], "0.2.0");

  // Three answers are expected in order: a JPEG screenshot, a screenshot with default parameters
  // (PNG), and a call this engine lacks.
  ASSERT_EQ(protocol_answers.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(protocol_answers[i].ok()) << protocol_answers[i].error();
    nlohmann::json shot = nlohmann::json::parse(protocol_answers[i].value());
    ASSERT_TRUE(shot["data"].is_string());
    // Base64 of the JPEG and PNG signatures.
    EXPECT_TRUE(shot["data"].get<std::string>().starts_with(i == 0 ? "/9j/" : "iVBORw0KGgo"))
        << shot["data"].get<std::string>().substr(0, 16);
  }
  // The unknown method must fail with an error that names it.
  ASSERT_FALSE(protocol_answers[2].ok());
  EXPECT_NE(protocol_answers[2].error().find("Runtime.evaluate"), std::string::npos);
}

}  // namespace
}  // namespace zq::test_support
