// The custom uploaders' test host (tests/upload/sxcu_host.py) on a loopback
// port of its own, its request log read back, and the sample .sxcu files
// (tests/upload/sxcu/) pointed at it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/TempDir.h"
#include "tests/upload/UploadFixtures.h"

namespace fv::test {

class SxcuHost {
 public:
  SxcuHost();
  bool ok() const { return ok_; }
  int port = 0;
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  // Every request so far, oldest first (one JSON object each).
  std::vector<nlohmann::json> requests() const;
  // The last request to path ("" any), or null.
  nlohmann::json last(const std::string& path = "") const;
  // A file the host received.
  std::string received(const std::string& name) const { return readFile(dir.path + "/store/" + name); }
  TempDir dir;

 private:
  Child child_;
  bool ok_ = false;
};

// The sample file's text with "HOST" replaced by address.
std::string sxcuSample(const std::string& name, const std::string& address);

}  // namespace fv::test
