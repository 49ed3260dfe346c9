// libcurl's global set-up, done once for every client of the program that
// uses curl (HttpClient, DavClient) before its first handle.
#pragma once

namespace fv {

// curl_global_init, once: it must not race with itself or with a first
// handle, so every curl user calls this one.
void initCurlOnce();

}  // namespace fv
