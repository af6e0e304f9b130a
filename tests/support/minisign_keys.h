// Key pairs and signatures made by the real `minisign` tool in a folder of the test's own, and
// the base64 wrapping in which the player receives both. Test threads only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/base64.h"
#include "support/temp_home.h"

namespace zq::test_support {

inline void run_or_abort(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
    std::abort();
}

class MinisignKey {
 public:
  // A fresh unencrypted key pair in `folder` (created when missing).
  explicit MinisignKey(std::filesystem::path folder) : folder_(folder), work_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    run_or_abort("minisign -G -W -f -p '" + public_path().string() + "' -s '" +
                 secret_path().string() + "'");
  }
  // The key pair that the build made in `folder`, for a player copy that has its public key
  // built in; signatures of it are written to `work`.
  MinisignKey(std::filesystem::path folder, std::filesystem::path work)
      : folder_(std::move(folder)), work_(std::move(work)) {
    std::filesystem::create_directories(work_);
  }

  std::filesystem::path public_path() const { return folder_ / "release.pub"; }
  std::filesystem::path secret_path() const { return folder_ / "release.key"; }
  std::string public_file() const { return read_bytes(public_path()); }
  // The configuration's form of the key.
  std::string key_text() const { return base64_of(public_file()); }

  // The minisign signature file of `bytes`; `legacy` uses the signature over the bytes
  // themselves instead of over their digest.
  std::string signature_file(std::string_view bytes, bool legacy = false,
                             const std::string& trusted_comment = "release 0.3.0") const {
    static int counter = 0;
    std::filesystem::path data = work_ / ("data-" + std::to_string(++counter));
    write_bytes(data, bytes);
    std::filesystem::path signature = data;
    signature += ".minisig";
    run_or_abort(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" +
                 secret_path().string() + "' -m '" + data.string() + "' -x '" + signature.string() +
                 "' -t '" + trusted_comment + "'");
    return read_bytes(signature);
  }
  // The form in which the release service serves it.
  std::string signature_text(std::string_view bytes, bool legacy = false) const {
    return base64_of(signature_file(bytes, legacy));
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path work_;  // where signatures are written
};

}  // namespace zq::test_support
