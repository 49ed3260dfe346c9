/*
 * Runs real WebDAV servers, and a byte-dropping relay, as child processes for the upload tests.
 * The DavServer constructor looks for the programs, makes the tree, writes a configuration for
 * Apache and calls start(). A missing program leaves its reason in `unavailable`, which tests can
 * take as a cue to skip; a server that is installed but does not come up leaves `unavailable`
 * empty and ok() false. Logs, locks and configuration live under `dir`, next to the served tree.
 */
#include "tests/upload/DavFixtures.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace fv::test {

namespace {

// The environment variable wins over the path compiled in, so a built test binary can be pointed
// at another source tree at run time.
std::string testSourceDir() {
  const char* s = std::getenv("FV_SOURCE_DIR");
  return s ? s : FV_SOURCE_DIR;
}

constexpr char kApacheModules[] = "/usr/lib/apache2/modules";

// The account Apache's children run as when it is started as root (it will
// not serve as root): Debian's nobody / nogroup.
bool serverAccount(uid_t& uid, gid_t& gid) {
  // Both lookups come before either output is written, so on failure uid and gid keep the caller's
  // values.
  const passwd* p = ::getpwnam("nobody");
  const group* g = ::getgrnam("nogroup");
  if (!p || !g) return false;
  uid = p->pw_uid;
  gid = g->gr_gid;
  return true;
}

}  // namespace

const char* davKindName(DavKind kind) { return kind == DavKind::Apache ? "Apache mod_dav" : "rclone serve webdav"; }

DavServer::DavServer(DavKind k, DavServerOptions o) : kind(k), options(std::move(o)) {
  root = dir.path + "/root";
  ::mkdir(root.c_str(), 0755);
  if (kind == DavKind::Apache) {
    if (::access("/usr/sbin/apache2", X_OK) != 0 ||
        ::access((std::string(kApacheModules) + "/mod_dav_fs.so").c_str(), R_OK) != 0)
      unavailable = "apache2 with mod_dav is not installed";
  } else if (::access("/usr/bin/rclone", X_OK) != 0) {
    unavailable = "rclone is not installed";
  }
  if (!unavailable.empty()) return;
  // Apache's children must be able to create files in root, so its owner is changed before the
  // server starts.
  giveToServer(root);
  // A failure here sets no reason in `unavailable`: the server is installed, so the test should
  // see ok() false and not skip.
  if (kind == DavKind::Apache && !writeApacheConfig()) return;
  start();
}

// The body runs before the members are destroyed, so the server stops while its folder still
// exists.
DavServer::~DavServer() { kill(); }

void DavServer::giveToServer(const std::string& path) const {
  // Without root rights Apache runs under the test's own account, as rclone does in both cases,
  // and that account already owns what the test makes.
  if (kind != DavKind::Apache || ::geteuid() != 0) return;
  uid_t uid = 0;
  gid_t gid = 0;
  if (serverAccount(uid, gid) && ::chown(path.c_str(), uid, gid) != 0) return;
}

bool DavServer::writeApacheConfig() {
  port = freePort();
  // Goes into both the digest hash and AuthName. A Digest client hashes the realm the server
  // announces, so with two different strings the right password would be refused.
  const std::string realm = "ferrovox-test";
  const std::string users = dir.path + "/users";
  int rc = -1;
  if (options.digest) {
    // htdigest's format: user:realm:MD5(user:realm:password).
    const std::string hash =
        runCommand("printf '%s' '" + user + ":" + realm + ":" + password + "' | md5sum | cut -d' ' -f1", &rc);
    // An MD5 in hex is 32 digits; the cut at 32 below also drops the line end that follows them.
    if (rc != 0 || hash.size() < 32) return false;
    writeFile(users, user + ":" + realm + ":" + hash.substr(0, 32) + "\n");
  } else {
    const std::string line = runCommand("htpasswd -nbB '" + user + "' '" + password + "'", &rc);
    if (rc != 0 || line.empty()) return false;
    // Keeps the first line alone, since htpasswd prints an empty one after the entry.
    writeFile(users, line.substr(0, line.find_first_of("\r\n")) + "\n");
  }
  const std::string lockDir = dir.path + "/lock";
  ::mkdir(lockDir.c_str(), 0755);
  // mod_dav_fs creates its lock database here under the server's account, which therefore needs to
  // own the folder.
  giveToServer(lockDir);
  auto module = [](const std::string& name, const std::string& file) {
    return "LoadModule " + name + " " + kApacheModules + "/" + file + "\n";
  };
  std::string conf = "ServerRoot " + dir.path + "\nServerName 127.0.0.1\n";
  conf += module("mpm_event_module", "mod_mpm_event.so") + module("authn_core_module", "mod_authn_core.so") +
          module("authn_file_module", "mod_authn_file.so") + module("authz_core_module", "mod_authz_core.so") +
          module("authz_user_module", "mod_authz_user.so") + module("dav_module", "mod_dav.so") +
          module("dav_fs_module", "mod_dav_fs.so");
  conf += options.digest ? module("auth_digest_module", "mod_auth_digest.so")
                         : module("auth_basic_module", "mod_auth_basic.so");
  const bool tls = !options.tlsCertFile.empty();
  // Apache reads its configuration from top to bottom, so modules are loaded before the SSL, Dav
  // and Auth directives that they define.
  if (tls) conf += module("ssl_module", "mod_ssl.so");
  // Must name the same account as serverAccount(), or the folders handed over by giveToServer()
  // belong to someone else.
  if (::geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
  conf += "Listen 127.0.0.1:" + std::to_string(port) + "\n";
  conf += "PidFile " + dir.path + "/httpd.pid\nErrorLog " + dir.path + "/error.log\nLogLevel info\n";
  conf += "DefaultRuntimeDir " + dir.path + "\nMutex file:" + dir.path + " default\n";
  conf += "DocumentRoot " + root + "\nDavLockDB " + lockDir + "/DavLock\n";
  // Files of any size (the default stops at 1 GiB), and long enough waits
  // for a slow test machine.
  conf += "LimitRequestBody 0\nTimeout 60\nKeepAlive On\nMaxKeepAliveRequests 0\n";
  if (tls)
    conf += "SSLEngine on\nSSLCertificateFile " + options.tlsCertFile + "\nSSLCertificateKeyFile " +
            options.tlsKeyFile + "\n";
  conf += "<Directory " + root + ">\n  Dav On\n  AuthName \"" + realm + "\"\n";
  conf += options.digest ? "  AuthType Digest\n  AuthDigestProvider file\n" : "  AuthType Basic\n  AuthBasicProvider file\n";
  conf += "  AuthUserFile " + users + "\n";
  // Read-only: every PUT refused (403), the rest for the account.
  conf += options.readOnly ? "  <Limit PUT>\n    Require all denied\n  </Limit>\n  <LimitExcept PUT>\n"
                             "    Require valid-user\n  </LimitExcept>\n"
                           : "  Require valid-user\n";
  conf += "</Directory>\n";
  writeFile(dir.path + "/httpd.conf", conf);
  return true;
}

bool DavServer::start() {
  ok_ = false;
  if (!unavailable.empty()) return false;
  if (kind == DavKind::Apache) {
    // Port 0 means that no configuration was written.
    if (port == 0) return false;
    // -DFOREGROUND keeps Apache from detaching, so child_ stays the process that kill() has to
    // end. The port is fixed in httpd.conf, and a restart listens on the same one.
    ok_ = child_.spawn({"/usr/sbin/apache2", "-f", dir.path + "/httpd.conf", "-d", dir.path, "-DFOREGROUND"},
                       {"APACHE_RUN_DIR=" + dir.path}, dir.path + "/apache.out") &&
          waitForPort(port, 15000);
    return ok_;
  }
  // Chosen anew at each start, unlike Apache's: read `port` again after a restart.
  port = freePort();
  writeFile(dir.path + "/rclone.conf", "");
  std::vector<std::string> argv = {"/usr/bin/rclone", "serve", "webdav", root, "--addr",
                                   "127.0.0.1:" + std::to_string(port), "--user", user, "--pass", password,
                                   "--config", dir.path + "/rclone.conf", "--cache-dir", dir.path + "/cache",
                                   "--log-file", dir.path + "/rclone.log", "-v"};
  if (!options.tlsCertFile.empty()) {
    argv.insert(argv.end(), {"--cert", options.tlsCertFile, "--key", options.tlsKeyFile});
  }
  if (options.readOnly) argv.push_back("--read-only");
  // The home and XDG folders point into `dir`, which keeps the user's own rclone settings and
  // cache out of the test.
  ok_ = child_.spawn(argv, {"HOME=" + dir.path, "XDG_CONFIG_HOME=" + dir.path, "XDG_CACHE_HOME=" + dir.path},
                     dir.path + "/rclone.out") &&
        waitForPort(port, 15000);
  return ok_;
}

// Leaves the tree, configuration and port as they are, so start() can bring the server back with
// the same files.
void DavServer::kill() {
  child_.kill();
  ok_ = false;
}

std::string DavServer::log() const {
  if (kind == DavKind::Apache) return readFile(dir.path + "/apache.out") + readFile(dir.path + "/error.log");
  return readFile(dir.path + "/rclone.out") + readFile(dir.path + "/rclone.log");
}

// Makes one level: for "photos/2026" call it with "photos" first.
void DavServer::makeFolder(const std::string& name) const {
  const std::string path = root + "/" + name;
  ::mkdir(path.c_str(), 0755);
  giveToServer(path);
}

void DavServer::put(const std::string& name, const std::string& bytes) const {
  writeFile(root + "/" + name, bytes);
  // Done after the write, because a file made by root could not be overwritten by Apache's
  // account.
  giveToServer(root + "/" + name);
}

bool DavServer::hasFile(const std::string& name) const {
  struct stat st {};
  // True for a folder of that name as well.
  return ::stat((root + "/" + name).c_str(), &st) == 0;
}

TruncatingRelay::TruncatingRelay(int target, int cutBytes, bool noFilePropfind) {
  const std::string portFile = dir.path + "/port";
  std::vector<std::string> argv = {"/usr/bin/python3", testSourceDir() + "/tests/upload/dav_truncating_relay.py",
                                   portFile, std::to_string(target), std::to_string(cutBytes)};
  if (noFilePropfind) argv.push_back("no-file-propfind");
  if (!child_.spawn(argv, {}, dir.path + "/relay.out")) return;
  // The script picks its own port and reports it through portFile. Polling waits at most 200 times
  // 50 ms, about 10 seconds; after that port is still 0 and ok_ stays false.
  for (int i = 0; i < 200 && port == 0; ++i) {
    const std::string text = readFile(portFile);
    if (!text.empty()) port = std::atoi(text.c_str());
    else ::usleep(50000);
  }
  ok_ = port > 0 && waitForPort(port, 5000);
}

}  // namespace fv::test
