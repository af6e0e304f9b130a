// The addresses and key compiled into a program: the player page, the release manifest, the
// release public key, the certificate authorities its HTTP clients trust beside the system's
// (none in the shipped program), and how long the close question waits. Each program defines
// them with `zq_built_in_settings` (src/lib/extra.cmake), so a test program can carry a loopback
// address, a test authority or a shorter wait. Constants; read from any thread.
#pragma once

#include <chrono>
#include <string_view>

namespace zq::lib {

extern const std::string_view built_in_player_url;
extern const std::string_view built_in_update_endpoint;
extern const std::string_view built_in_update_pubkey;
extern const std::chrono::seconds built_in_close_question_timeout;
extern const std::string_view built_in_extra_authorities;  // PEM; empty in the shipped program

}  // namespace zq::lib
