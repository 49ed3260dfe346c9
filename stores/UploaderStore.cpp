/*
 * Turns the JSON text of an uploader file into a checked CustomUploader and keeps such uploaders
 * as files in one folder. An import goes through readUploaderText, which checks, migrates and
 * names the uploader, and then uploaderText, which writes it out as fresh JSON. load passes that
 * JSON through readUploaderText again, so whatever the one writes the other must accept. The store
 * holds no state but the folder path: open must run before the other methods, and the folder is
 * read anew on each call. An uploader may have a pin file beside it, which a replacing import
 * deletes.
 */
#include "stores/UploaderStore.h"

#include <algorithm>
#include <cstdio>

#include "system/AtomicSave.h"
#include "system/FileSystem.h"
#include "system/InputFile.h"
#include "system/JsonValue.h"
#include "stores/UploaderSyntax.h"

namespace fv {

namespace {

constexpr const char* kSxcuEnding = ".sxcu";
constexpr const char* kPinEnding = ".pin";

// The version a migrated file is given: the first one of the current syntax
// is above 13.7.1.
constexpr const char* kMigratedVersion = "14.0.0";

// An object or array counts as empty text, so a field of the wrong shape is handled like a missing
// one.
std::string textOf(const JsonValue* v) {
  if (!v) return {};
  if (v->kind == JsonValue::Kind::Object || v->kind == JsonValue::Kind::Array) return {};
  return jsonScalarText(*v);
}

// Keeps the order of the file; a value that is no object gives no fields instead of an error.
UploaderFields fieldsOf(const JsonValue* v) {
  UploaderFields out;
  if (!v || !v->isObject()) return out;
  for (const auto& [key, value] : v->members) out.emplace_back(key, jsonScalarText(value));
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query part percent-decoded ("+" is a blank); what the escapes stood for
// is literal text, never syntax.
std::string decodeQueryPart(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "%" without two hex digits after it stays as it is: "100%" is unchanged, while "%41"
    // becomes "A".
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      const char decoded = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      // Escaped because the result is template text: "%7B" must become "\{", or parseSyntax could
      // take it for the start of a call. A bare "{" in the query is not escaped, so calls written
      // there still work.
      out += escapeSyntax(std::string_view(&decoded, 1));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The host of an http(s) URL: between "//" and the next "/", "?", "#" or
// ":" (after any "user@"); "" when the text has none. The default name of
// an uploader whose file gives none.
std::string hostOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 host holds colons itself, so it is taken from between its brackets: "[::1]:80" gives
  // "::1".
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

bool knownMethod(const std::string& m) {
  return m == "POST" || m == "GET" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

// Changes ASCII letters only, independent of the locale.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

JsonValue stringValue(const std::string& s) {
  JsonValue v;
  v.kind = JsonValue::Kind::String;
  v.text = s;
  return v;
}

JsonValue objectValue(const UploaderFields& fields) {
  JsonValue v;
  v.kind = JsonValue::Kind::Object;
  for (const auto& [k, value] : fields) v.members.emplace_back(k, stringValue(value));
  return v;
}

}  // namespace

bool versionAtLeast(std::string_view version, int major, int minor, int patch) {
  int parts[3] = {0, 0, 0};
  std::size_t i = 0;
  int n = 0;
  if (version.empty()) return false;
  // Reads up to three numbers: "13.7" counts as 13.7.0, and whatever follows the dot after a third
  // number is ignored.
  for (; n < 3 && i < version.size(); ++n) {
    if (version[i] < '0' || version[i] > '9') return false;
    long value = 0;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9') {
      // The cap keeps a long run of digits from overflowing; such a part still compares as very
      // large.
      value = std::min<long>(value * 10 + (version[i] - '0'), 1000000);
      ++i;
    }
    parts[n] = static_cast<int>(value);
    if (i < version.size()) {
      if (version[i] != '.') return false;
      ++i;
    }
  }
  // The first part that differs decides, so 14.0.0 is above 13.7.2 although its later parts are
  // smaller.
  const int want[3] = {major, minor, patch};
  for (int k = 0; k < 3; ++k)
    if (parts[k] != want[k]) return parts[k] > want[k];
  return true;
}

// The store's methods also use this as a test: a name that cleaning would change is refused before
// a path is built from it, which keeps "/" and a leading "." out of pathOf.
std::string cleanUploaderName(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c);
  }
  if (!out.empty() && out[0] == '.') out[0] = '_';
  if (out.size() > kUploaderNameMax) {
    // A byte of the form 10xxxxxx continues a UTF-8 character. If the first byte to be dropped is
    // one, the cut moves back to the start of that character, so no half character is left.
    std::size_t cut = kUploaderNameMax;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// out is reset first and filled along the way, so after a false return it may hold part of an
// uploader and must not be used. The same function reads files to import and files already kept.
bool readUploaderText(std::string_view text, CustomUploader& out, std::string& reason) {
  out = CustomUploader();
  JsonValue root;
  std::string error;
  if (!parseJson(text, root, &error)) {
    reason = "not a .sxcu file: " + error;
    return false;
  }
  if (!root.isObject()) {
    reason = "not a .sxcu file: no JSON object";
    return false;
  }
  const std::string version = textOf(root.member("Version"));
  if (!versionAtLeast(version, 12, 3, 2)) {
    reason = version.empty() ? "too old: the file has no Version" : "too old: Version " + version + " (12.4 or later needed)";
    return false;
  }
  // 13.7.1 is migrated, 13.7.2 is taken as it stands.
  const bool old = !versionAtLeast(version, 13, 7, 2);

  // The body first: most files that cannot be used are text uploaders or URL
  // shorteners.
  const std::string body = textOf(root.member("Body"));
  // Read before the body check, which needs to know whether it is empty; it is migrated further
  // down with the other texts.
  out.fileFormName = textOf(root.member("FileFormName"));
  if (body.empty() || body == "None" || body == "FormURLEncoded" || body == "JSON" || body == "XML") {
    reason = "not a file uploader: " + (body.empty() ? std::string("no Body") : "its Body " + body + " carries no file");
    return false;
  }
  if (body == "MultipartFormData") {
    if (out.fileFormName.empty()) {
      reason = "not a file uploader: MultipartFormData without a FileFormName carries no file";
      return false;
    }
    out.body = UploaderBody::MultipartFormData;
  } else if (body == "Binary") {
    out.body = UploaderBody::Binary;
  } else {
    reason = "unknown Body " + body;
    return false;
  }

  const JsonValue* method = root.member("RequestMethod");
  // RequestType is looked at only when there is no RequestMethod; with neither, or with an empty
  // text, the method is POST.
  if (!method) method = root.member("RequestType");
  out.method = method ? upper(textOf(method)) : std::string("POST");
  if (out.method.empty()) out.method = "POST";
  if (!knownMethod(out.method)) {
    reason = "unknown RequestMethod " + out.method;
    return false;
  }

  std::string requestUrl = textOf(root.member("RequestURL"));
  if (requestUrl.empty()) {
    reason = "no RequestURL";
    return false;
  }

  // The patterns stay unescaped here, since migrateOldSyntax escapes the one it inserts. Each
  // array item keeps its place, because old calls refer to patterns by position.
  std::vector<std::string> regexList;
  if (const JsonValue* list = root.member("RegexList"); list && list->kind == JsonValue::Kind::Array)
    for (const JsonValue& item : list->items) regexList.push_back(jsonScalarText(item));

  // Shared by all calls of current: one bad pattern number clears it for good, and it is checked
  // once after the last text has been converted.
  bool migrated = true;
  auto current = [&](const std::string& s) {
    if (!old) return s;
    bool ok = true;
    std::string t = migrateOldSyntax(s, regexList, &ok);
    if (!ok) migrated = false;
    return t;
  };

  // The texts below are stored in the new syntax, so the version must be raised with them. With
  // the old version, the next load would migrate them a second time and escape their braces as
  // literal text.
  out.version = old ? std::string(kMigratedVersion) : version;
  out.destinationType = textOf(root.member("DestinationType"));
  // Migration comes before the query is split off, so the parts below are already in the new
  // syntax.
  requestUrl = current(requestUrl);
  // A query in the URL becomes parameters, ahead of the file's own.
  if (const std::size_t hash = requestUrl.find('#'); hash != std::string::npos) requestUrl.resize(hash);
  // The fragment is gone by now, so a "?" inside it does not start a query.
  if (const std::size_t q = requestUrl.find('?'); q != std::string::npos) {
    const std::string query = requestUrl.substr(q + 1);
    requestUrl.resize(q);
    std::size_t start = 0;
    // "a=1&&b=c=d&e" gives (a, 1), (b, c=d) and (e, empty): empty pieces are skipped and only the
    // first "=" splits. The last piece sets start to size + 1, which ends the loop.
    while (start <= query.size()) {
      std::size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      const std::string_view piece(query.data() + start, end - start);
      if (!piece.empty()) {
        const std::size_t eq = piece.find('=');
        out.parameters.emplace_back(decodeQueryPart(piece.substr(0, eq)),
                                    eq == std::string_view::npos ? std::string() : decodeQueryPart(piece.substr(eq + 1)));
      }
      start = end + 1;
    }
  }
  out.requestUrl = requestUrl;
  for (auto& [k, v] : fieldsOf(root.member("Parameters"))) out.parameters.emplace_back(k, current(v));
  for (auto& [k, v] : fieldsOf(root.member("Headers"))) out.headers.emplace_back(k, current(v));
  for (auto& [k, v] : fieldsOf(root.member("Arguments"))) out.arguments.emplace_back(k, current(v));
  out.fileFormName = current(out.fileFormName);
  out.url = current(textOf(root.member("URL")));
  out.thumbnailUrl = current(textOf(root.member("ThumbnailURL")));
  out.deletionUrl = current(textOf(root.member("DeletionURL")));
  out.errorMessage = current(textOf(root.member("ErrorMessage")));
  if (!migrated) {
    reason = "a $regex:N$ names no pattern of the RegexList";
    return false;
  }
  // A line break would end the header early and start another, and a colon in the name would move
  // the border between name and value. The check runs on the migrated template text.
  for (const auto& [k, v] : out.headers)
    if (k.empty() || k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
      reason = "the header \"" + k + "\" cannot be sent (a line break or a colon in its name)";
      return false;
    }

  std::string name = textOf(root.member("Name"));
  // (Up to the first call: a host made by a call names nothing yet.)
  if (name.empty()) name = hostOf(requestUrl.substr(0, requestUrl.find('{')));
  out.name = cleanUploaderName(name);
  if (out.name.empty()) {
    reason = "no Name, and no host name in RequestURL";
    return false;
  }
  return true;
}

// Empty optional fields are left out and read back as empty. RegexList is not written: in a
// migrated file the patterns already stand inside their calls. The query stays in Parameters, so
// reading the text back does not split it again.
std::string uploaderText(const CustomUploader& u) {
  JsonValue root;
  root.kind = JsonValue::Kind::Object;
  auto add = [&root](const char* key, JsonValue v) { root.members.emplace_back(key, std::move(v)); };
  add("Version", stringValue(u.version));
  add("Name", stringValue(u.name));
  if (!u.destinationType.empty()) add("DestinationType", stringValue(u.destinationType));
  add("RequestMethod", stringValue(u.method));
  add("RequestURL", stringValue(u.requestUrl));
  if (!u.parameters.empty()) add("Parameters", objectValue(u.parameters));
  if (!u.headers.empty()) add("Headers", objectValue(u.headers));
  add("Body", stringValue(u.body == UploaderBody::Binary ? "Binary" : "MultipartFormData"));
  if (!u.arguments.empty()) add("Arguments", objectValue(u.arguments));
  if (!u.fileFormName.empty()) add("FileFormName", stringValue(u.fileFormName));
  add("URL", stringValue(u.url));
  if (!u.thumbnailUrl.empty()) add("ThumbnailURL", stringValue(u.thumbnailUrl));
  if (!u.deletionUrl.empty()) add("DeletionURL", stringValue(u.deletionUrl));
  if (!u.errorMessage.empty()) add("ErrorMessage", stringValue(u.errorMessage));
  return jsonText(root, 2) + "\n";
}

// ---- the store ----

void UploaderStore::open(const std::u16string& dataFolder) {
  // Only sets the path; the folder itself is created by the first import that gets as far as
  // writing.
  folder_ = pathBytes(dataFolder) + pathBytes(kUploadersFolder) + "/";
}

std::string UploaderStore::pathOf(std::string_view name, const char* ending) const {
  return folder_ + std::string(name) + ending;
}

std::vector<std::string> UploaderStore::names() const {
  std::vector<std::string> out;
  const std::string ending = kSxcuEnding;
  forEachFolderEntry(folder_, false, [&](const FolderEntry& e) {
    // The size test leaves out a file called just ".sxcu", which would have an empty name. Names
    // with a leading "." are skipped, as cleanUploaderName never produces one.
    if (!e.isDirectory && e.name.size() > ending.size() && e.name[0] != '.' &&
        e.name.compare(e.name.size() - ending.size(), ending.size(), ending) == 0)
      out.push_back(e.name.substr(0, e.name.size() - ending.size()));
    return true;
  });
  std::sort(out.begin(), out.end());
  return out;
}

bool UploaderStore::contains(std::string_view name) const {
  const std::vector<std::string> all = names();
  return std::find(all.begin(), all.end(), name) != all.end();
}

// Runs the full import check again, so a file that was edited into something unusable is still
// listed by names() but gives false here.
bool UploaderStore::load(std::string_view name, CustomUploader& out) const {
  if (name.empty() || cleanUploaderName(name) != name) return false;
  std::string text;
  if (!readRegularFile(pathOf(name, kSxcuEnding), text, kUploaderFileMax)) return false;
  std::string reason;
  if (!readUploaderText(text, out, reason)) return false;
  // The file's own name is the destination's, whatever Name says now.
  out.name = std::string(name);
  return true;
}

UploaderStore::Imported UploaderStore::importFile(const std::string& path, const std::vector<std::string>& reserved) {
  Imported result;
  const InputFile probe(path);
  if (!probe.isOpen() || !probe.isRegular()) {
    result.reason = "cannot read " + path;
    return result;
  }
  // Tested apart from the read, so that a file that is too large gets its own reason instead of
  // "cannot read".
  if (probe.size() > static_cast<std::int64_t>(kUploaderFileMax)) {
    result.reason = "not a .sxcu file: larger than 1 MiB";
    return result;
  }
  std::string text;
  if (!readRegularFile(path, text, kUploaderFileMax)) {
    result.reason = "cannot read " + path;
    return result;
  }
  return importText(text, reserved);
}

UploaderStore::Imported UploaderStore::importText(std::string_view text, const std::vector<std::string>& reserved) {
  Imported result;
  CustomUploader uploader;
  // All checks of the text and the name come before the folder is touched, so a refused file
  // leaves nothing behind.
  if (!readUploaderText(text, uploader, result.reason)) return result;
  result.name = uploader.name;
  if (std::find(reserved.begin(), reserved.end(), uploader.name) != reserved.end()) {
    result.reason = "the name \"" + uploader.name + "\" belongs to another destination";
    return result;
  }
  if (!makeFolders(folder_, 0700)) {
    result.reason = "cannot create " + folder_;
    return result;
  }
  // Also narrows a folder that existed before with a wider mode. The path is passed without its
  // final "/".
  narrowFileMode(folder_.substr(0, folder_.size() - 1), 0700);
  // Must be asked before saving, as afterwards the name is there in any case. It may be true in a
  // result that is not ok, when the write fails.
  result.replaced = contains(uploader.name);
  const std::string bytes = uploaderText(uploader);
  if (saveAtomically(pathOf(uploader.name, kSxcuEnding), bytes.data(), bytes.size(), 0600) != SaveResult::Saved) {
    result.reason = "cannot write " + pathOf(uploader.name, kSxcuEnding);
    return result;
  }
  // A new file from the host is a new trust decision.
  if (result.replaced) removeFile(pathOf(uploader.name, kPinEnding));
  result.ok = true;
  return result;
}

bool UploaderStore::remove(std::string_view name) {
  if (name.empty() || cleanUploaderName(name) != name || !contains(name)) return false;
  // The pin goes first, so that a failure in between leaves an uploader without a pin rather than
  // a pin without an uploader. Having no pin is normal, so only the second removal decides the
  // result.
  removeFile(pathOf(name, kPinEnding));
  return removeFile(pathOf(name, kSxcuEnding));
}

// An unusable name, a missing pin and an unreadable one all give "".
std::string UploaderStore::pin(std::string_view name) const {
  std::string text;
  if (name.empty() || cleanUploaderName(name) != name) return {};
  if (!readRegularFile(pathOf(name, kPinEnding), text, 4096)) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

bool UploaderStore::setPin(std::string_view name, std::string_view fingerprint) {
  if (name.empty() || cleanUploaderName(name) != name || !contains(name)) return false;
  // The line end added here is stripped again by pin(). An import that replaces the uploader
  // deletes the pin, so setPin has to follow the import.
  const std::string bytes = std::string(fingerprint) + "\n";
  return saveAtomically(pathOf(name, kPinEnding), bytes.data(), bytes.size(), 0600) == SaveResult::Saved;
}

}  // namespace fv
