// The build's test certificate authority and the certificates of the loopback https servers
// (tests/support/test_authority.cmake), for test programs that `zq_use_test_authority`.
// Test threads only.
#pragma once

#include <string>

#include "support/scripted_server.h"
#include "support/temp_home.h"

namespace zq::test_support {

// The authority's certificate, as test player copies carry it built in.
inline std::string test_authority_pem() {
  return read_bytes(ZQ_TEST_AUTHORITY_FILE);
}
// A server certificate for 127.0.0.1 signed by the test authority.
inline ScriptedServer::Tls trusted_server_tls() {
  return {ZQ_TEST_SERVER_CERTIFICATE, ZQ_TEST_SERVER_KEY};
}
// Signed by the test authority and current, but for another host name only.
inline ScriptedServer::Tls other_host_server_tls() {
  return {ZQ_OTHER_HOST_SERVER_CERTIFICATE, ZQ_OTHER_HOST_SERVER_KEY};
}
// Signed by the test authority for 127.0.0.1, but expired years ago.
inline ScriptedServer::Tls expired_server_tls() {
  return {ZQ_EXPIRED_SERVER_CERTIFICATE, ZQ_EXPIRED_SERVER_KEY};
}
// A server certificate for 127.0.0.1 signed by another authority, which nobody trusts.
inline ScriptedServer::Tls rogue_server_tls() {
  return {ZQ_ROGUE_SERVER_CERTIFICATE, ZQ_ROGUE_SERVER_KEY};
}

}  // namespace zq::test_support
