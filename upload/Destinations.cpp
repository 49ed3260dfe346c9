#include "upload/Destinations.h"

#include "stores/UploadConfig.h"
#include "system/Catalogue.h"
#include "text/Text.h"

namespace fv {

namespace {

// The menu labels of the built-in servers, by number.
constexpr const char16_t* kBuiltinLabels[kBuiltinServerCount] = {N_(u"Velmorant сервер"), N_(u"Ferrovox сервер")};

}  // namespace

Destination webDestination() { return {kWebDestination, u"Tessarin", DestinationKind::Web, -1}; }

Destination builtinDestination(int index) {
  // The labels are for the menu only; the names stay as they are.
  return {builtinServerName(index), tr(kBuiltinLabels[index]), DestinationKind::Builtin, index};
}

std::vector<Destination> fixedDestinations() {
  std::vector<Destination> out{webDestination()};
  for (int i = 0; i < kBuiltinServerCount; ++i) out.push_back(builtinDestination(i));
  return out;
}

void Destinations::rebuild(const ServerStore& servers) {
  entries_ = fixedDestinations();
  for (int i = 0; i < servers.count(); ++i) {
    ServerEntry e;
    if (servers.entryAt(i, e)) entries_.push_back({e.name, e.name, DestinationKind::Server, i});
  }
  uploadersFrom_ = entries_.size();
}

void Destinations::rebuild(const ServerStore& servers, const std::vector<std::string>& uploaders) {
  rebuild(servers);
  setUploaders(uploaders);
}

void Destinations::setUploaders(const std::vector<std::string>& uploaders) {
  entries_.resize(uploadersFrom_);
  for (const std::string& name : uploaders)
    entries_.push_back({fromUtf8(name), fromUtf8(name), DestinationKind::Custom, -1});
}

const Destination* Destinations::at(int i) const {
  if (i < 0 || i >= count()) return nullptr;
  return &entries_[static_cast<size_t>(i)];
}

std::u16string Destinations::nameAt(int i) const {
  const Destination* d = at(i);
  return d ? d->name : std::u16string();
}

const Destination* Destinations::find(std::u16string_view name) const {
  for (const Destination& d : entries_)
    if (d.name == name) return &d;
  return nullptr;
}

std::vector<std::u16string> Destinations::labels() const {
  std::vector<std::u16string> out;
  out.reserve(entries_.size());
  for (const Destination& d : entries_) out.push_back(d.label);
  return out;
}

std::vector<std::string> reservedDestinationNames(const ServerStore& servers) {
  std::vector<std::string> names;
  for (const Destination& d : fixedDestinations()) names.push_back(toUtf8(d.name));
  for (int i = 0; i < servers.count(); ++i) {
    ServerEntry e;
    if (servers.entryAt(i, e)) names.push_back(toUtf8(e.name));
  }
  return names;
}

}  // namespace fv
