// The addresses and key compiled into a program: the player page, the release manifest and the
// release public key. Each program defines them with `zq_built_in_settings` (src/lib/extra.cmake),
// so a test program can carry a loopback address. Constants; read from any thread.
#pragma once

#include <string_view>

namespace zq::lib {

extern const std::string_view built_in_player_url;
extern const std::string_view built_in_update_endpoint;
extern const std::string_view built_in_update_pubkey;

}  // namespace zq::lib
