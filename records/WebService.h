// Where the web file host is: filled from config.xml by the stores, read by
// the web uploader.
#pragma once

#include <cstdint>
#include <string>

namespace fv {

struct WebService {
  std::u16string webHost = u"tessarin.example";
  std::int32_t port = 80;
  std::u16string uploadSuffix = u".tessarin.example";  // after the two-character label
  std::u16string linkPrefix = u"http://tessarin.example/";
  bool tls = false;            // both requests inside TLS to port
  std::u16string fingerprint;  // pinned certificate ("sha256:…"), or empty
};

}  // namespace fv
