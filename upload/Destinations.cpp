#include "upload/Destinations.h"

#include "records/MenuItem.h"
#include "system/Catalogue.h"
#include "text/Text.h"

namespace fv {

namespace {

struct FixedDestination {
  const char16_t* name;
  const char16_t* label;
};

constexpr FixedDestination kFixed[] = {
    {kWebDestination, u"Tessarin"},
    {u"default_0", N_(u"Velmorant сервер")},
    {u"default_1", N_(u"Ferrovox сервер")},
};

}  // namespace

int builtinDestinationIndex(std::u16string_view name) {
  if (name == kFixed[1].name) return 0;
  if (name == kFixed[2].name) return 1;
  return -1;
}

void Destinations::rebuild(const ServerStore& servers) {
  entries_.clear();
  // The labels are for the menu only; the names stay as they are.
  for (const FixedDestination& d : kFixed) entries_.push_back({d.name, tr(d.label)});
  for (const std::u16string& name : servers.names()) {
    const std::u16string label = clipText(name, kMenuTextMax);
    entries_.push_back({label, label});
  }
  uploadersFrom_ = entries_.size();
}

void Destinations::rebuild(const ServerStore& servers, const std::vector<std::string>& uploaders) {
  rebuild(servers);
  setUploaders(uploaders);
}

void Destinations::setUploaders(const std::vector<std::string>& uploaders) {
  entries_.resize(uploadersFrom_);
  for (const std::string& name : uploaders) entries_.push_back({fromUtf8(name), fromUtf8(name)});
}

std::u16string Destinations::nameAt(int i) const {
  if (i < 0 || i >= count()) return {};
  return entries_[static_cast<size_t>(i)].name;
}

std::vector<std::u16string> Destinations::labels() const {
  std::vector<std::u16string> out;
  out.reserve(entries_.size());
  for (const Destination& d : entries_) out.push_back(d.label);
  return out;
}

}  // namespace fv
