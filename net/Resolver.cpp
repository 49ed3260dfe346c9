#include "net/Resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace fv {

namespace {

// The override table is the process's name-lookup setting, as /etc/hosts is
// the system's: written once at start from config.xml (before any
// connection: shell/Program, shell/CliRun) and read by every connection of
// every uploader on its worker thread (FTP and FTPS, SFTP, the web host,
// libcurl's HTTP through resolveOverrides). It has no per-upload state, so
// it stays process-wide behind its lock rather than being handed through
// each uploader and client; tests that set their own clear it again.
struct OverrideTable {
  std::mutex mutex;
  std::vector<ResolveOverride> entries;
};

OverrideTable& table() {
  static OverrideTable t;
  return t;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool matches(const std::string& pattern, const std::string& host) {
  const std::string p = lowerAscii(pattern), h = lowerAscii(host);
  if (p.size() > 2 && p[0] == '*' && p[1] == '.') {
    const std::string tail = p.substr(1);  // ".example.org"
    return h.size() > tail.size() && h.compare(h.size() - tail.size(), tail.size(), tail) == 0;
  }
  return p == h;
}

// The state a lookup thread shares with its waiter; whoever finishes last
// frees it, so a waiter that gives up leaves the thread nothing dangling.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int rc = 0;
  std::vector<SocketAddress> addresses;
};

}  // namespace

bool parseResolveOverride(const std::string& text, ResolveOverride* out) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  ResolveOverride entry{trim(text.substr(0, eq)), trim(text.substr(eq + 1))};
  // IPv6 addresses may be written in brackets.
  if (entry.address.size() > 2 && entry.address.front() == '[' && entry.address.back() == ']')
    entry.address = entry.address.substr(1, entry.address.size() - 2);
  if (entry.name.empty() || SocketAddress::fromNumeric(entry.address, 0).empty()) return false;
  *out = std::move(entry);
  return true;
}

void setResolveOverrides(std::vector<ResolveOverride> entries) {
  OverrideTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.entries = std::move(entries);
}

std::vector<ResolveOverride> resolveOverrides() {
  OverrideTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.entries;
}

NetResult resolveHost(const std::string& host, std::uint16_t port, int timeoutMs, const StopSignal* stop,
                      std::vector<SocketAddress>* out) {
  out->clear();
  if (host.empty() || host.find('\0') != std::string::npos) return NetResult::Failed;
  {
    OverrideTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Exact names win over wildcards.
    const ResolveOverride* found = nullptr;
    for (const ResolveOverride& e : t.entries)
      if (lowerAscii(e.name) == lowerAscii(host)) found = &e;
    if (!found)
      for (const ResolveOverride& e : t.entries)
        if (matches(e.name, host)) {
          found = &e;
          break;
        }
    if (found) {
      out->push_back(SocketAddress::fromNumeric(found->address, port));
      return NetResult::Ok;
    }
  }
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (SocketAddress numeric = SocketAddress::fromNumeric(bare, port); !numeric.empty()) {
    out->push_back(numeric);
    return NetResult::Ok;
  }

  if (stop && stop->raised()) return NetResult::Stopped;
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, bare, port] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_ADDRCONFIG;
      addrinfo* list = nullptr;
      const int rc = ::getaddrinfo(bare.c_str(), nullptr, &hints, &list);
      std::vector<SocketAddress> found;
      for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
        SocketAddress sa;
        std::memcpy(sa.bytes, a->ai_addr, a->ai_addrlen);
        sa.length = a->ai_addrlen;
        sa.setPort(port);
        found.push_back(sa);
      }
      if (list) ::freeaddrinfo(list);
      {
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->rc = rc;
        lookup->addresses = std::move(found);
        lookup->finished = true;
      }
      lookup->done.notify_all();
    }).detach();
  } catch (...) {
    return NetResult::Failed;
  }

  const std::int64_t deadline = monotonicMs() + std::max(timeoutMs, 0);
  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->finished) {
    if (stop && stop->raised()) return NetResult::Stopped;
    const std::int64_t left = deadline - monotonicMs();
    if (left <= 0) return NetResult::TimedOut;
    lookup->done.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(left, kStopSliceMs)));
  }
  if (lookup->rc != 0 || lookup->addresses.empty()) return NetResult::Failed;
  *out = std::move(lookup->addresses);
  return NetResult::Ok;
}

NetResult connectToHost(Socket& socket, const std::string& host, std::uint16_t port, int timeoutMs,
                        const StopSignal* stop) {
  std::vector<SocketAddress> addresses;
  const std::int64_t deadline = monotonicMs() + std::max(timeoutMs, 0);
  NetResult r = resolveHost(host, port, timeoutMs, stop, &addresses);
  if (r != NetResult::Ok) return r;
  for (const SocketAddress& a : addresses) {
    const std::int64_t left = deadline - monotonicMs();
    if (left <= 0) return NetResult::TimedOut;
    r = socket.connect(a, static_cast<int>(left), stop);
    if (r == NetResult::Ok || r == NetResult::Stopped) return r;
  }
  return r;
}

}  // namespace fv
