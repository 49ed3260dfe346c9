#include "stores/ServerStore.h"
#include "system/Catalogue.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "system/Message.h"
#include "text/NumberText.h"
#include "text/Text.h"

namespace fv {

namespace {

// The text fields in the order they are written.
struct TextField {
  const char16_t* element;
  std::u16string ServerEntry::*field;
};
constexpr TextField kTextFields[] = {
    {u"name", &ServerEntry::name},         {u"ftp", &ServerEntry::host},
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
  const XmlNode folder = server.findChild(u"folder");
  entry.folder = firstText(folder);
  // A folder name the file cut at "&#0;" is not the folder the user wrote:
  // the character 0 is kept at its end so that no upload goes to the cut name.
  if (folder.textCutAtNul()) entry.folder += u'\0';
  entry.protocol = firstText(server.findChild(u"protocol"));
  entry.fingerprint = firstText(server.findChild(u"fingerprint"));
}

// The canonical text of a protocol, empty for plain FTP (not written); a
// text naming no known protocol is kept as it is, so that a save never
// turns it into plain FTP.
std::u16string protocolText(const std::u16string& text) {
  switch (protocolOf(text)) {
    case ServerProtocol::Ftps: return kProtocolFtps;
    case ServerProtocol::Sftp: return kProtocolSftp;
    case ServerProtocol::Dav: return kProtocolDav;
    case ServerProtocol::Davs: return kProtocolDavs;
    case ServerProtocol::Unknown: return text;
    default: return {};
  }
}

// The optional values follow port in this order.
constexpr const char16_t* kOptionalOrder[] = {u"folder", u"protocol", u"fingerprint"};

// The document-order position where a new optional element goes: before the
// first child that comes after it in kOptionalOrder; -1 (the end) when none
// does.
int optionalPosition(const XmlNode& server, const char16_t* element) {
  std::size_t rank = 0;
  while (rank < std::size(kOptionalOrder) && std::u16string_view(kOptionalOrder[rank]) != element) ++rank;
  for (int i = 0, n = server.orderCount(); i < n; ++i) {
    const int entry = server.orderAt(i);
    if ((entry & 3) != XmlNode::kindChild) continue;
    const char16_t* name = server.childAt(entry >> 2).name();
    if (!name) continue;
    for (std::size_t later = rank + 1; later < std::size(kOptionalOrder); ++later)
      if (equalsIgnoreCase(name, kOptionalOrder[later])) return i;
  }
  return -1;
}

// The optional values follow the others and exist only when not the
// default, so a file of plain FTP servers keeps the bytes it always had. A
// value back at its default takes its element away again.
void setOptional(const XmlNode& server, const char16_t* element, const std::u16string& value) {
  XmlNode node = server.findChild(element);
  if (value.empty()) {
    if (!node.isEmpty()) node.erase();
    return;
  }
  if (node.isEmpty()) {
    server.insertChild(element, false, optionalPosition(server, element)).appendText(value.c_str());
  } else {
    node.replaceText(0, value.c_str());
  }
}

}  // namespace

ServerProtocol protocolOf(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  if (text.empty() || equalsIgnoreCase(text, kProtocolFtp)) return ServerProtocol::Ftp;
  if (equalsIgnoreCase(text, kProtocolFtps)) return ServerProtocol::Ftps;
  if (equalsIgnoreCase(text, kProtocolSftp)) return ServerProtocol::Sftp;
  if (equalsIgnoreCase(text, kProtocolDav)) return ServerProtocol::Dav;
  if (equalsIgnoreCase(text, kProtocolDavs)) return ServerProtocol::Davs;
  return ServerProtocol::Unknown;
}

ServerStore::ServerStore() {
  fileMode = 0600;
  acceptBareRoot = true;
}

void ServerStore::open(const std::u16string& serversPath) { StoreFile::open(serversPath, u"servers"); }

XmlNode ServerStore::servers() const { return doc.findChild(u"servers"); }

int ServerStore::count() const { return servers().childCount(); }

std::vector<std::u16string> ServerStore::names() const {
  const XmlNode root = servers();
  const int n = std::max(root.childCount(), 0);
  std::vector<std::u16string> names;
  names.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) names.push_back(firstText(root.childAt(i).findChild(u"name")));
  return names;
}

bool ServerStore::entryAt(int index, ServerEntry& entry) const {
  const XmlNode server = servers().childAt(index);
  if (server.isEmpty()) {
    say(tr(kServerMissingMessage));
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
  setOptional(server, u"folder", entry.folder);
  setOptional(server, u"protocol", protocolText(entry.protocol));
  setOptional(server, u"fingerprint", entry.fingerprint);
  dirty = true;
}

bool ServerStore::update(int index, const ServerEntry& entry) {
  const XmlNode server = servers().childAt(index);
  if (server.isEmpty()) {
    say(tr(kServerMissingMessage));
    return false;
  }
  ServerEntry before;
  fillFrom(server, before);
  // Text 0 is replaced in place: it is the one entryAt reads back, even in a
  // hand-edited element holding more than one text.
  for (const TextField& f : kTextFields) {
    if (f.field == &ServerEntry::name) continue;
    server.findPath(f.element, true, u'/').replaceText(0, (entry.*f.field).c_str());
  }
  server.findPath(u"port", true, u'/').replaceText(0, numberText(entry.port).c_str());
  // A pin belongs to the host it was made for: when the host, the port or
  // the protocol changes, the old pin goes and the server proves itself
  // again (a new pin from the caller is taken as it is).
  const bool sameServer = before.host == entry.host && before.port == entry.port &&
                          protocolOf(before.protocol) == protocolOf(entry.protocol);
  const bool stalePin = !sameServer && entry.fingerprint == before.fingerprint;
  setOptional(server, u"folder", entry.folder);
  setOptional(server, u"protocol", protocolText(entry.protocol));
  setOptional(server, u"fingerprint", stalePin ? std::u16string() : entry.fingerprint);
  return true;
}

bool ServerStore::setFingerprint(std::u16string_view name, const std::u16string& fingerprint) {
  const XmlNode root = servers();
  XmlNode found;
  for (int i = 0, n = root.childCount(); i < n; ++i) {
    const XmlNode server = root.childAt(i);
    const char16_t* text = server.findChild(u"name").textAt(0);
    if (text && name == text) found = server;
  }
  if (found.isEmpty()) return false;
  setOptional(found, u"fingerprint", fingerprint);
  dirty = true;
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
