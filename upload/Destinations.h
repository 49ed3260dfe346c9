// The destinations of an upload, in the order the destination menu lists
// them: the web host "Tessarin", the two built-in FTP servers, then the
// servers of servers.xml, then the custom HTTP uploaders (uploaders/*.sxcu).
//
// Each entry names its kind, and each kind has its uploader in one table of
// the dispatch (UploadDispatch.cpp, kKindUploaders): how its uploads start,
// what the row shows, where a trusted fingerprint is kept. A server record's
// kind then picks the worker by the record's protocol (ServerUploader.cpp,
// kServerWorkers). The destination menu shows the entries' labels and hands
// the chosen entry to the dispatch; the command line checks its names and
// lists its destinations from the same entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stores/ServerStore.h"

namespace fv {

inline constexpr char16_t kWebDestination[] = u"Tessarin";

enum class DestinationKind {
  Web,      // the web host
  Builtin,  // a built-in FTP server, its record in config.xml
  Server,   // a server of servers.xml
  Custom,   // a custom HTTP uploader
};
inline constexpr int kDestinationKindCount = 4;

struct Destination {
  std::u16string name;   // what the queue entry keeps
  std::u16string label;  // what the destination menu shows
  DestinationKind kind = DestinationKind::Server;
  // A built-in server's number (0, 1); a server's place in servers.xml when
  // the table was made; else -1.
  int index = -1;
};

// The fixed destinations: the web host, then the built-in servers.
std::vector<Destination> fixedDestinations();
// The entry of the web host, and of built-in server index.
Destination webDestination();
Destination builtinDestination(int index);

class Destinations {
 public:
  // The fixed three, then the store's servers in store order (a server's
  // label is its name).
  void rebuild(const ServerStore& servers);
  // The same, then the custom HTTP uploaders (their names, as given).
  void rebuild(const ServerStore& servers, const std::vector<std::string>& uploaders);
  // Replaces the uploaders at the end; the entries before them stay.
  void setUploaders(const std::vector<std::string>& uploaders);

  const std::vector<Destination>& entries() const { return entries_; }
  int count() const { return static_cast<int>(entries_.size()); }
  // Entry i; nullptr when there is no such entry.
  const Destination* at(int i) const;
  // The name of entry i; empty when there is no such entry.
  std::u16string nameAt(int i) const;
  // The first entry of that name; nullptr when none.
  const Destination* find(std::u16string_view name) const;
  // The labels in order.
  std::vector<std::u16string> labels() const;

 private:
  std::vector<Destination> entries_;
  std::size_t uploadersFrom_ = 0;  // the first custom uploader's index
};

// The names a new custom uploader may not take: the fixed destinations'
// and the servers'.
std::vector<std::string> reservedDestinationNames(const ServerStore& servers);

}  // namespace fv
