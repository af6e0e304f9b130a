// The development server: serves a folder over http on loopback, as the player address of a
// development build expects. Started by scripts/run-player.sh; runs until it is ended.
#include <httplib.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zq_dev_server <folder> <port>" << std::endl;
    return 2;
  }
  const std::string folder = argv[1];
  const int port = std::atoi(argv[2]);
  httplib::Server server;
  if (!server.set_mount_point("/", folder)) {
    std::cerr << "cannot serve " << folder << std::endl;
    return 1;
  }
  server.set_file_extension_and_mimetype_mapping("mjs", "text/javascript");
  server.set_default_headers({{"Cache-Control", "no-store"}});
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::cerr << response.status << " " << request.method << " " << request.path << std::endl;
  });
  std::cerr << "serving " << folder << " on http://localhost:" << port << "/" << std::endl;
  if (!server.listen("127.0.0.1", port)) {
    std::cerr << "cannot listen on port " << port << std::endl;
    return 1;
  }
  return 0;
}
