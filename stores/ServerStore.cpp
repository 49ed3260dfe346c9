#include "stores/ServerStore.h"

#include <vector>

#include "platform/Message.h"
#include "text/NumberText.h"

namespace fv {

namespace {

// The text fields in the order they are written.
struct TextField {
  const char16_t* element;
  std::u16string ServerEntry::*field;
};
constexpr TextField kTextFields[] = {
    {u"name", &ServerEntry::name},         {u"ftp", &ServerEntry::ftp},
    {u"user", &ServerEntry::user},         {u"password", &ServerEntry::password},
    {u"websrv", &ServerEntry::websrv},
};

std::u16string firstText(const XmlNode& element) {
  const char16_t* text = element.textAt(0);
  return text ? std::u16string(text) : std::u16string();
}

void fillFrom(const XmlNode& server, ServerEntry& entry) {
  for (const TextField& f : kTextFields) entry.*f.field = firstText(server.findChild(f.element));
  const char16_t* port = server.findChild(u"port").textAt(0);
  entry.port = port ? textNumber(port) : 21;
}

}  // namespace

ServerStore::ServerStore() {
  fileMode = 0600;
  acceptBareRoot = true;
}

void ServerStore::open(const std::u16string& serversPath) { StoreFile::open(serversPath, u"servers"); }

XmlNode ServerStore::servers() const { return doc.findChild(u"servers"); }

int ServerStore::count() const { return servers().childCount(); }

void ServerStore::fillNameList(MenuItemList& list) const {
  const XmlNode root = servers();
  const int n = root.childCount();
  if (n < 1) return;
  std::vector<std::u16string> names;
  names.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) names.push_back(firstText(root.childAt(i).findChild(u"name")));
  list.setItems(names);
}

bool ServerStore::entryAt(int index, ServerEntry& entry) const {
  const XmlNode server = servers().childAt(index);
  if (server.isEmpty()) {
    showMessage(kServerMissingMessage);
    return false;
  }
  fillFrom(server, entry);
  return true;
}

void ServerStore::add(const ServerEntry& entry) {
  const XmlNode server = servers().insertChild(u"server", false, -1);
  if (server.isEmpty()) return;
  for (const TextField& f : kTextFields)
    server.findPath(f.element, true, u'/').appendText((entry.*f.field).c_str());
  server.findPath(u"port", true, u'/').appendText(numberText(entry.port).c_str());
  dirty = true;
}

bool ServerStore::update(int index, const ServerEntry& entry) {
  const XmlNode server = servers().childAt(index);
  if (server.isEmpty()) {
    showMessage(kServerMissingMessage);
    return false;
  }
  // Text 0 is replaced in place: it is the one entryAt reads back, even in a
  // hand-edited element holding more than one text.
  for (const TextField& f : kTextFields) {
    if (f.field == &ServerEntry::name) continue;
    server.findPath(f.element, true, u'/').replaceText(0, (entry.*f.field).c_str());
  }
  server.findPath(u"port", true, u'/').replaceText(0, numberText(entry.port).c_str());
  return true;
}

void ServerStore::removeAt(int index) {
  const XmlNode server = servers().childAt(index);
  if (!server.isEmpty()) server.erase();
}

void ServerStore::findByName(std::u16string_view name, ServerEntry& entry) const {
  entry = ServerEntry{};
  const XmlNode root = servers();
  XmlNode found;
  for (int i = 0, n = root.childCount(); i < n; ++i) {
    const XmlNode server = root.childAt(i);
    const char16_t* text = server.findChild(u"name").textAt(0);
    if (text && name == text) found = server;
  }
  if (!found.isEmpty()) fillFrom(found, entry);
}

void ServerStore::close() {
  if (dirty) save();
  dirty = false;
  doc.release();
}

}  // namespace fv
