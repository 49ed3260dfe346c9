// config.xml: the built-in configuration of the upload engine (the shared
// FTP host and its two accounts, the web host's names, the route-mapping
// addresses, the camera commands, the automatic retries and the host-name
// overrides).
//
// The file lives in the data folder; a missing or empty file is written with
// the defaults (mode 0600: it holds the shared accounts' passwords, and an
// existing file is narrowed to 0600 when read), a key missing from the file
// takes its default, and a file that cannot be read (damaged, write-only, a
// FIFO, a link to a device, over 256 MiB) is kept aside
// ("config.xml.bad-<date>-<time>") before a fresh one is written, as for
// every data file (see StoreFile).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/WebService.h"
#include "stores/ServerStore.h"
#include "stores/StoreFile.h"
#include "xml/XmlNode.h"

namespace fv {

struct UploadConfig {
  std::u16string ftpHost = u"ftp.ferrovox.example";
  std::int32_t ftpPort = 21;
  // The built-in servers' protocol ("ftp", "ftps", "sftp", "dav", "davs") and pinned
  // fingerprint (see ServerEntry).
  std::u16string ftpProtocol = u"ftp";
  std::u16string ftpFingerprint;
  // The built-in servers' upload folder below the login folder; empty for
  // the login folder itself.
  std::u16string ftpFolder;
  std::u16string default0User = u"velmorant";
  std::u16string default0Password = u"819wuna306kel47";
  std::u16string default0Web = u"http://ftp.ferrovox.example/velmorant";
  std::u16string default1User = u"ferrovox-public";
  std::u16string default1Password = u"kwetBa5518067Lumo";
  std::u16string default1Web = u"http://ftp.ferrovox.example/public";
  std::u16string webHost = u"tessarin.example";
  std::int32_t webPort = 80;
  // 1: the web host is spoken to over TLS (on webPort), its certificate
  // trusted by the system's store or by webFingerprint ("sha256:…").
  std::int32_t webTls = 0;
  std::u16string webFingerprint;
  std::u16string uploadSuffix = u".tessarin.example";
  std::u16string linkPrefix = u"http://tessarin.example/";
  // The route-mapping addresses: nothing reads them any more. They are still
  // loaded and saved only so that config.xml keeps its keys and a file
  // written by an older or newer build stays the same when this one saves it.
  std::u16string webRouteUrl = u"http://tessarin.example/index.php";
  std::u16string ftpRouteUrl = u"http://ftp.ferrovox.example/";
  // Command lines without a shell; the argument %o is the output file.
  std::u16string photoCommand = u"ffmpeg -hide_banner -loglevel error -y -f v4l2 -i /dev/video0 -frames:v 1 %o";
  std::u16string videoCommand = u"ffmpeg -hide_banner -loglevel error -y -f v4l2 -i /dev/video0 -t 60 %o";
  // Automatic retries after a network failure: how many after each start by
  // the user, and the first wait in seconds (doubled for each next one).
  std::int32_t retryCount = 3;
  std::int32_t retryDelay = 2;
  // FTP connections to one server at once; more uploads wait their turn.
  std::int32_t maxConnections = 2;
  // Host-name overrides, each "name=address" (used before the system resolver).
  std::vector<std::u16string> resolve;

  // Not in the file: how load found it, and whether save may write it.
  StoreFileState fileState = StoreFileState::Missing;
  bool fileWritable = true;
  bool fileDamaged = false;  // read only in part; not copied aside yet

  // Reads path (see above); the result always holds a full configuration.
  // readOnly writes, moves and narrows nothing (the listings).
  static UploadConfig load(const std::u16string& path, bool readOnly = false, const StoreTeller& tell = {});
  // Writes the configuration to path with mode 0600; refused (CannotCreate)
  // when load found a file there it could neither read nor move aside, or
  // was readOnly. A file read only in part is copied aside first.
  XmlError save(const std::u16string& path);
  // The document save writes: root config (version "1.0") with one child per key.
  XmlNode toXml() const;

  // The built-in FTP server record of index 0 or 1 (named
  // builtinServerName(index)).
  ServerEntry builtinServer(int index) const;
  WebService webService() const;
  // The camera commands split into arguments.
  std::vector<std::u16string> photoArguments() const;
  std::vector<std::u16string> videoArguments() const;
};

// The built-in FTP servers: how many, and their names ("default_0" and
// "default_1"), which the queue, the command line and the camera commands
// use; their records come from the configuration (builtinServer).
inline constexpr int kBuiltinServerCount = 2;
std::u16string builtinServerName(int index);
// The index of a built-in server's name, or -1.
int builtinServerIndex(std::u16string_view name);

// Splits a command line into arguments at white space; a part in double or
// single quotes keeps its white space (the quotes themselves go). No shell
// is involved, so nothing else in the text is special.
std::vector<std::u16string> splitCommandLine(std::u16string_view line);

}  // namespace fv
