// Runs one update run the way the page command does, with the release manifest address and key
// given on the command line instead of built in:
// `updater_run_helper ENDPOINT KEY OUTCOME_FILE [AUTHORITY_FILE]`, the last the certificate
// authority that an https release service uses. Writes the answer or the error text to
// OUTCOME_FILE; when the installer is handed over the run ends the process with 0 before that.
#include <fstream>
#include <sstream>

#include "support/fake_app.h"
#include "updater/update_run.h"
#include "updater/updater_availability.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5)
    return 64;
  zq::test_support::FakeApp app;
  auto availability = std::make_shared<zq::updater::UpdaterAvailability>();
  availability->plugin_config = {
      {"endpoints", {argv[1]}}, {"pubkey", argv[2]}, {"windows", {{"installMode", "quiet"}}}};
  if (argc == 5) {
    std::stringstream authority;
    authority << std::ifstream(argv[4]).rdbuf();
    availability->extra_authorities = authority.str();
  }
  app.managed_state().manage(availability);
  zq::updater::UpdateGuards guards;
  auto outcome = zq::updater::run_self_update(app, guards);
  std::ofstream out(argv[3], std::ios::trunc);
  if (!outcome) {
    out << "error: " << outcome.error();
    return 2;
  }
  out << zq::updater::update_status_text(outcome.value());
  return 3;
}
