// Host names to addresses for the uploaders: an override table first (like
// curl's --resolve; filled from config.xml so tests and the demo can point the
// service's names at loopback), then numeric addresses, then the system
// resolver (getaddrinfo), run in a helper thread so that the caller's wait
// has a time-out and obeys its stop signal.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "net/Socket.h"

namespace fv {

// One override: name (compared ignoring ASCII letter case; "*.example.org"
// matches every name ending in ".example.org") to a numeric address.
struct ResolveOverride {
  std::string name;
  std::string address;
};

// Parses "name=address" (white space around either side is dropped). False
// for text without "=", an empty name, or an address that is not numeric.
bool parseResolveOverride(const std::string& text, ResolveOverride* out);

// Replaces the process-wide override table (one name-lookup setting for the
// whole process, like /etc/hosts; see Resolver.cpp for why it has no owner).
void setResolveOverrides(std::vector<ResolveOverride> table);
std::vector<ResolveOverride> resolveOverrides();

// Resolves host for a TCP connection to port. Ok with at least one address;
// Failed when the name is unknown; TimedOut; Stopped.
NetResult resolveHost(const std::string& host, std::uint16_t port, int timeoutMs, const StopSignal* stop,
                      std::vector<SocketAddress>* out);

// Resolves host and connects to its addresses in order until one answers.
// Failed when the name is unknown or no address accepts the connection.
NetResult connectToHost(Socket& socket, const std::string& host, std::uint16_t port, int timeoutMs,
                        const StopSignal* stop);

}  // namespace fv
