// The destinations of an upload, in the order the destination menu lists
// them: the web host "Tessarin", the two built-in FTP servers "default_0"
// and "default_1", then the servers of servers.xml, then the custom HTTP
// uploaders (uploaders/*.sxcu). One table: the menu shows
// the labels, and the item chosen is turned back into its name here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stores/ServerStore.h"

namespace fv {

inline constexpr char16_t kWebDestination[] = u"Tessarin";

struct Destination {
  std::u16string name;   // what startUpload and the queue entry take
  std::u16string label;  // what the destination menu shows
};

// The index of a built-in FTP server's name ("default_0" 0, "default_1" 1),
// or -1.
int builtinDestinationIndex(std::u16string_view name);

class Destinations {
 public:
  // The fixed three, then the names of the store's servers in store order
  // (as ServerStore::names gives them, cut to a menu item's length; a
  // server's label is its name).
  void rebuild(const ServerStore& servers);
  // The same, then the custom HTTP uploaders (their names, sorted).
  void rebuild(const ServerStore& servers, const std::vector<std::string>& uploaders);
  // Replaces the uploaders at the end; the entries before them stay.
  void setUploaders(const std::vector<std::string>& uploaders);

  const std::vector<Destination>& entries() const { return entries_; }
  int count() const { return static_cast<int>(entries_.size()); }
  // The name of entry i; empty when there is no such entry.
  std::u16string nameAt(int i) const;
  // The labels in order.
  std::vector<std::u16string> labels() const;

 private:
  std::vector<Destination> entries_;
  std::size_t uploadersFrom_ = 0;  // the first custom uploader's index
};

}  // namespace fv
