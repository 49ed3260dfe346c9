// The user's FTP servers, kept in servers.xml (mode 0600: it holds the
// passwords in plain text, as its format has them).
//
// The index of every operation is the position of a server among the child
// elements of servers, which is its place among names() and in the menus made
// from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/Catalogue.h"
#include "stores/StoreFile.h"

namespace fv {

// Texts are passed whole: a hand-edited file may hold values longer than the
// 259 units the dialog and the menus show; the store neither cuts nor
// refuses them, so nothing read is lost on the next save.
struct ServerEntry {
  std::u16string name;      // shown in the menus; key of findByName
  std::u16string host;      // the server's host name or address (XML <ftp>)
  std::u16string user;      // FTP user name
  std::u16string password;  // FTP password
  std::u16string websrv;    // web address of the uploaded files
  std::int32_t port = 21;   // FTP port; 21 when the file holds none
  // The folder the uploads go to, below the login folder ("public_html/files");
  // empty for the login folder itself. A folder whose text the file cut at a
  // reference to the character 0 ("&#0;") ends in that character: the
  // uploaders refuse it.
  std::u16string folder;
  // "ftp", "ftps" (explicit TLS), "sftp", "dav" (WebDAV over HTTP) or
  // "davs" (WebDAV over HTTPS); an empty text reads as "ftp".
  std::u16string protocol;
  // The pinned identity of the server: "sha256:…" of a TLS certificate or
  // "SHA256:…" of an SSH host key; empty when none is pinned.
  std::u16string fingerprint;
};

inline constexpr char16_t kProtocolFtp[] = u"ftp";
inline constexpr char16_t kProtocolFtps[] = u"ftps";
inline constexpr char16_t kProtocolSftp[] = u"sftp";
inline constexpr char16_t kProtocolDav[] = u"dav";
inline constexpr char16_t kProtocolDavs[] = u"davs";

// Unknown: a text that names none of the five ("ftpes", "tls"). It is
// never taken for plain FTP: that would send the password in the clear to a
// server the user meant to reach securely.
enum class ServerProtocol { Ftp, Ftps, Sftp, Dav, Davs, Unknown };
// The protocol a record's text names; an empty text is plain FTP, as a file
// without the element is. Letter case and surrounding blanks do not count.
// Anything else is Unknown.
ServerProtocol protocolOf(std::u16string_view text);

inline constexpr char16_t kServerMissingMessage[] =
    N_(u"Сервер в конфигурационном файле отсутствует");

struct ServerStore : StoreFile {
  ServerStore();

  // StoreFile::open with the root element servers.
  void open(const std::u16string& serversPath);

  // Number of child elements of servers; 0 when it is missing.
  int count() const;
  // The name of every server (empty for one without a name), in file
  // order; empty without servers.
  std::vector<std::u16string> names() const;
  // Fills entry from the server at index and returns true; with no server
  // there, shows kServerMissingMessage, leaves entry as it is and returns
  // false.
  bool entryAt(int index, ServerEntry& entry) const;
  // Appends a new server (name, ftp, user, password, websrv, port, then
  // protocol and fingerprint when they are not the defaults) and sets dirty;
  // the caller saves.
  void add(const ServerEntry& entry);
  // Replaces ftp, user, password, websrv and port of the server at index (the
  // name stays) and returns true; a value element that a hand-edited server
  // lacks is created. With no server there, shows kServerMissingMessage and
  // returns false. The caller saves.
  bool update(int index, const ServerEntry& entry);
  // Stores fingerprint in the server that findByName(name) finds; false when
  // there is none. The caller saves.
  bool setFingerprint(std::u16string_view name, const std::u16string& fingerprint);
  // Erases the server at index, if there is one; the caller saves.
  void removeAt(int index);
  // The last server whose name equals name exactly (letter case counts), or
  // an all-empty entry with port 21. An empty name in the result means none.
  void findByName(std::u16string_view name, ServerEntry& entry) const;
  // Saves when dirty, then releases doc.
  void close();

 private:
  XmlNode servers() const;
};

}  // namespace fv
