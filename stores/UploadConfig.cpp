#include "stores/UploadConfig.h"

#include "system/FileSystem.h"
#include "stores/StoreFile.h"
#include "text/Text.h"

namespace fv {

namespace {

constexpr char16_t kRoot[] = u"config";

// The keys with their fields, in file order.
struct TextKey {
  const char16_t* name;
  std::u16string UploadConfig::*field;
};
struct NumberKey {
  const char16_t* name;
  std::int32_t UploadConfig::*field;
};

const TextKey kTextKeys[] = {
    {u"ftpHost", &UploadConfig::ftpHost},
    {u"ftpProtocol", &UploadConfig::ftpProtocol},
    {u"ftpFingerprint", &UploadConfig::ftpFingerprint},
    {u"ftpFolder", &UploadConfig::ftpFolder},
    {u"webFingerprint", &UploadConfig::webFingerprint},
    {u"default0User", &UploadConfig::default0User},
    {u"default0Password", &UploadConfig::default0Password},
    {u"default0Web", &UploadConfig::default0Web},
    {u"default1User", &UploadConfig::default1User},
    {u"default1Password", &UploadConfig::default1Password},
    {u"default1Web", &UploadConfig::default1Web},
    {u"webHost", &UploadConfig::webHost},
    {u"uploadSuffix", &UploadConfig::uploadSuffix},
    {u"linkPrefix", &UploadConfig::linkPrefix},
    // Unused; read and written only to keep the keys of config.xml.
    {u"webRouteUrl", &UploadConfig::webRouteUrl},
    {u"ftpRouteUrl", &UploadConfig::ftpRouteUrl},
    {u"photoCommand", &UploadConfig::photoCommand},
    {u"videoCommand", &UploadConfig::videoCommand},
};
const NumberKey kNumberKeys[] = {
    {u"ftpPort", &UploadConfig::ftpPort},
    {u"webPort", &UploadConfig::webPort},
    {u"webTls", &UploadConfig::webTls},
    {u"retryCount", &UploadConfig::retryCount},
    {u"retryDelay", &UploadConfig::retryDelay},
    {u"maxConnections", &UploadConfig::maxConnections},
};

// The order of the file: ftpHost, ftpPort, the accounts, webHost, webPort, ...
const char16_t* const kOrder[] = {
    u"ftpHost",      u"ftpPort",     u"ftpFolder", u"ftpProtocol",  u"ftpFingerprint",   u"default0User",
    u"default0Password", u"default0Web", u"default1User", u"default1Password", u"default1Web",
    u"webHost",      u"webPort",     u"webTls",       u"webFingerprint",   u"uploadSuffix",
    u"linkPrefix",   u"webRouteUrl", u"ftpRouteUrl",  u"photoCommand",     u"videoCommand",
    u"retryCount",   u"retryDelay",  u"maxConnections"};

std::u16string firstText(const XmlNode& node) {
  const char16_t* t = node.textAt(0);
  return t ? std::u16string(t) : std::u16string();
}

}  // namespace

UploadConfig UploadConfig::load(const std::u16string& path, bool readOnly, const StoreTeller& tell) {
  UploadConfig config;
  // The rules of every data file (see StoreFile): an unreadable file (no
  // read permission, a FIFO, a link to a device) or one over 256 MiB is kept
  // aside before the defaults are written; a file without the header line
  // is the root element itself.
  XmlNode doc;
  config.fileState = loadStoreFile(path, kRoot, true, kDataFileMode, doc, readOnly, tell);
  config.fileWritable = !readOnly && config.fileState != StoreFileState::NotWritable;
  const XmlNode root = doc.findChild(kRoot);
  if (root.isEmpty()) {
    if (config.fileWritable) config.save(path);
    return config;
  }
  // It holds the shared accounts' passwords: only its owner may read it.
  if (!readOnly) narrowFileMode(pathBytes(path), kDataFileMode);
  config.fileDamaged = config.fileState == StoreFileState::Damaged;
  for (const TextKey& k : kTextKeys) {
    const XmlNode node = root.findChild(k.name);
    if (!node.isEmpty()) config.*k.field = firstText(node);
  }
  // As a server's folder (see ServerEntry::folder).
  if (root.findChild(u"ftpFolder").textCutAtNul()) config.ftpFolder += u'\0';
  for (const NumberKey& k : kNumberKeys) {
    const XmlNode node = root.findChild(k.name);
    if (!node.isEmpty() && node.textAt(0)) config.*k.field = wtol(node.textAt(0));
  }
  const XmlNode resolve = root.findChild(u"resolve");
  if (!resolve.isEmpty()) {
    for (int i = 0; i < resolve.childCount(); ++i) {
      const XmlNode entry = resolve.childAt(i);
      if (entry.name() && equalsIgnoreCase(entry.name(), u"entry") && entry.textAt(0))
        config.resolve.emplace_back(entry.textAt(0));
    }
  }
  return config;
}

XmlNode UploadConfig::toXml() const {
  const XmlNode root = XmlNode::makeElement(kRoot);
  root.appendAttr(u"version", u"1.0");
  for (const char16_t* key : kOrder) {
    const XmlNode node = root.insertChild(key);
    // The view compares characters; comparing the two pointers would not reliably match equal
    // names. Each key matches a row in one of the two tables, so its element gets one value.
    for (const TextKey& k : kTextKeys)
      if (std::u16string_view(k.name) == key) node.appendText((this->*k.field).c_str());
    for (const NumberKey& k : kNumberKeys)
      if (std::u16string_view(k.name) == key) node.appendText(decimalText(this->*k.field).c_str());
  }
  // The overrides are a list rather than a single field, so they stay outside kOrder and come
  // last, even when there are none.
  const XmlNode resolveNode = root.insertChild(u"resolve");
  for (const std::u16string& entry : resolve) resolveNode.insertChild(u"entry").appendText(entry.c_str());
  return root;
}

XmlError UploadConfig::save(const std::u16string& path) {
  if (!fileWritable) return XmlError::CannotCreate;
  // A file read only in part: what it held beyond the damage is kept in a
  // copy before the keys of this run replace it.
  if (fileDamaged) {
    const std::u16string copy = copyAside(path);
    if (!copy.empty()) narrowFileMode(pathBytes(copy), kDataFileMode);
    fileDamaged = false;
  }
  return toXml().saveFile(path, true, kDataFileMode);
}

namespace {

constexpr std::u16string_view kBuiltinServerNames[kBuiltinServerCount] = {u"default_0", u"default_1"};

}  // namespace

std::u16string builtinServerName(int index) {
  return index >= 0 && index < kBuiltinServerCount ? std::u16string(kBuiltinServerNames[index]) : std::u16string();
}

int builtinServerIndex(std::u16string_view name) {
  for (int i = 0; i < kBuiltinServerCount; ++i)
    if (name == kBuiltinServerNames[i]) return i;
  return -1;
}

ServerEntry UploadConfig::builtinServer(int index) const {
  ServerEntry e;
  e.name = builtinServerName(index);
  e.host = ftpHost;
  e.user = index == 0 ? default0User : default1User;
  e.password = index == 0 ? default0Password : default1Password;
  e.websrv = index == 0 ? default0Web : default1Web;
  e.port = ftpPort;
  e.folder = ftpFolder;
  e.protocol = ftpProtocol;
  e.fingerprint = ftpFingerprint;
  return e;
}

WebService UploadConfig::webService() const {
  WebService s;
  s.webHost = webHost;
  s.port = webPort;
  s.uploadSuffix = uploadSuffix;
  s.linkPrefix = linkPrefix;
  s.tls = webTls != 0;
  s.fingerprint = webFingerprint;
  return s;
}

// A single pass with two pieces of state: the open quote character, or 0, and whether an argument
// has begun. For example, -i "a b"c '' gives three arguments: -i, then a bc, then an empty one. A
// backslash is an ordinary character and does not escape a quote.
std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> out;
  std::u16string current;
  bool inArgument = false;
  char16_t quote = 0;
  for (char16_t c : line) {
    if (quote) {
      // Only the same kind of quote closes the part, so "it's" keeps its apostrophe.
      if (c == quote) quote = 0;
      else current += c;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
      // Set at the quote itself, so that an empty quoted part still counts as an argument.
      inArgument = true;
    } else if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      if (inArgument) out.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before the next argument.
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  // The last argument has no white space after it to end it. An unclosed quote also ends here,
  // with the rest of the line in that argument.
  if (inArgument) out.push_back(std::move(current));
  return out;
}

// %o comes through unchanged; replacing it is left to the caller.
std::vector<std::u16string> UploadConfig::photoArguments() const { return splitCommandLine(photoCommand); }
std::vector<std::u16string> UploadConfig::videoArguments() const { return splitCommandLine(videoCommand); }

}  // namespace fv
