/*
 * Runs real SSH servers on loopback for the upload tests: OpenSSH's sshd inside user namespaces,
 * or rclone's SFTP server. Each fixture builds its keys and account data in its own directory,
 * spawns the server as a child process and reports ready only once an SSH banner arrives. A
 * missing tool or namespace fills in a reason the tests can skip on, while a later failure only
 * leaves the fixture not ok. The rest lets tests place and read files on the server's side, swap
 * the host key, and count the processes serving connections.
 */
#include "tests/upload/SshFixtures.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <cstring>
#include <sstream>
#include <thread>

namespace fv::test {

namespace {

// The account's uid and gid inside sshd's own user namespace.
constexpr int kInnerUid = 1000;

// The steady clock keeps deadlines right even if the wall clock is set during a test.
std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string shadowHash(const std::string& password) {
  crypt_data data{};
  // The "$6$" prefix selects SHA-512 crypt and the fixed salt makes the result repeatable. The
  // returned pointer leads into data, so the hash has to be copied into the returned string before
  // data goes out of scope.
  const char* h = ::crypt_r(password.c_str(), "$6$ferrovoxsftp$", &data);
  return h ? h : "";
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The fingerprint `ssh-keygen -lf` prints for the public key file, or "".
std::string keyFingerprint(const std::string& pub, const std::string& scratch) {
  ::unlink(scratch.c_str());
  if (runToEnd({"ssh-keygen", "-l", "-E", "sha256", "-f", pub}, scratch) != 0) return "";
  std::istringstream words(readFile(scratch));
  std::string bits, fingerprint;
  // The output reads like "256 SHA256:abc... comment (ED25519)", so the second word is the
  // fingerprint. Empty or unexpected output fails the prefix test below and gives "".
  words >> bits >> fingerprint;
  return fingerprint.rfind("SHA256:", 0) == 0 ? fingerprint : "";
}

// Every process below root (its children, theirs, ...), by their parents
// in /proc.
int descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    // atoi turns names such as "self" or "meminfo" into 0, which leaves just the process
    // directories.
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    // A process may end between the listing and this read, so a stat file that can't be read is
    // passed over.
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // Zombies have already exited and wait only to be reaped, so they are left out of the count.
    if (state != "Z") parent[pid] = ppid;
  }
  ::closedir(d);
  int count = 0;
  for (const auto& [pid, ppid] : parent) {
    // Climbs from each process towards init until it meets root. With root 100, 120 a child of 100
    // and 130 a child of 120, process 130 goes 120, 100 and counts, 120 counts at once, and the
    // result is 2. Root itself is not counted, because the climb starts at the parent.
    for (pid_t up = ppid; up > 1; ) {
      if (up == root) {
        ++count;
        break;
      }
      const auto it = parent.find(up);
      if (it == parent.end()) break;
      up = it->second;
    }
  }
  return count;
}

}  // namespace

// An accepted connection alone is not enough: the server must also send "SSH-2.0". Refused
// connections are retried every 20 ms until the time is up. The poll for the banner may wait 2
// seconds by itself, so the call can outlast timeoutMs.
bool waitForSshBanner(int port, int timeoutMs) {
  const std::int64_t end = nowMs() + timeoutMs;
  while (nowMs() < end) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      char buf[16] = {};
      pollfd p{fd, POLLIN, 0};
      const bool ready = ::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, 7, MSG_WAITALL) == 7;
      ::close(fd);
      if (ready && std::strncmp(buf, "SSH-2.0", 7) == 0) return true;
    } else {
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

SshServer::SshServer(const std::string& type) : keyType(type) {
  home = dir.path + "/home";
  ::mkdir(home.c_str(), 0755);
  for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/unshare"}) {
    if (!executable(tool)) {
      unavailable = std::string(tool) + " is missing (Debian packages openssh-server, util-linux)";
      return;
    }
  }
  // Whether this machine lets us make the namespaces at all.
  if (runToEnd({"unshare", "--user", "--map-root-user", "--mount", "true"}, dir.path + "/probe.log") != 0) {
    unavailable = "user namespaces are not available here: " + readFile(dir.path + "/probe.log");
    return;
  }
  if (!makeHostKey() || !writeFiles()) return;
  port = freePortRange(1, {"127.0.0.1", "127.0.0.2"});
  ok_ = port > 0 && start();
}

SshServer::~SshServer() { kill(); }

// The old pair is removed first, since ssh-keygen asks before it overwrites an existing key. The
// fingerprint is refreshed here too, so it matches the key on disk.
bool SshServer::makeHostKey() {
  const std::string key = dir.path + "/host_key";
  ::unlink(key.c_str());
  ::unlink((key + ".pub").c_str());
  if (runToEnd({"ssh-keygen", "-q", "-t", keyType, "-N", "", "-C", "ferrovox-test", "-f", key},
               dir.path + "/keygen.log") != 0)
    return false;
  fingerprint = keyFingerprint(key + ".pub", dir.path + "/fingerprint.txt");
  return !fingerprint.empty();
}

// Leaves the server stopped; the caller has to call start() to serve the new key. The key's path
// stays the same, so sshd_config needs no rewrite.
bool SshServer::replaceHostKey() {
  kill();
  return makeHostKey();
}

bool SshServer::writeFiles() {
  const std::string uid = std::to_string(kInnerUid);
  // The uid here must equal the one run.sh maps sshd to. The home field decides where SFTP
  // sessions start, which is why relative upload names land in home.
  writeFile(dir.path + "/passwd",
            "root:x:0:0:root:/root:/bin/sh\n" + user + ":x:" + uid + ":" + uid + "::" + home + ":/bin/sh\n");
  writeFile(dir.path + "/group", "root:x:0:\n" + user + ":x:" + uid + ":\n");
  writeFile(dir.path + "/shadow", "root:*:19000:0:99999:7:::\n" + user + ":" + shadowHash(password) +
                                      ":19000:0:99999:7:::\n");
  ::chmod((dir.path + "/shadow").c_str(), 0600);
  // Only what the uploader needs: passwords, SFTP in-process, nothing else.
  writeFile(dir.path + "/sshd_config",
            "HostKey " + dir.path + "/host_key\n"
            "PidFile none\n"
            "UsePAM no\n"
            "PasswordAuthentication yes\n"
            "KbdInteractiveAuthentication no\n"
            "PubkeyAuthentication no\n"
            "AuthorizedKeysFile none\n"
            "StrictModes no\n"
            "PermitRootLogin no\n"
            "AllowUsers " + user + "\n"
            "Subsystem sftp internal-sftp\n"
            "ForceCommand internal-sftp\n"
            "AllowTcpForwarding no\n"
            "AllowAgentForwarding no\n"
            "X11Forwarding no\n"
            "PermitTTY no\n"
            "UseDNS no\n"
            "MaxStartups 50\n"
            "LogLevel VERBOSE\n");
  // The outer namespace (root there) mounts the account files; the inner one
  // runs sshd as the account's own uid.
  writeFile(dir.path + "/run.sh",
            "set -e\n"
            "mount --bind '" + dir.path + "/passwd' /etc/passwd\n"
            "mount --bind '" + dir.path + "/shadow' /etc/shadow\n"
            "mount --bind '" + dir.path + "/group' /etc/group\n"
            "if [ \"$2\" -gt 0 ]; then trap '' XFSZ; ulimit -f \"$2\"; fi\n"
            "exec unshare --user --map-user=" + uid + " --map-group=" + uid +
            " /usr/sbin/sshd -D -e -f '" + dir.path + "/sshd_config' -o \"ListenAddress=127.0.0.1:$1\"\n");
  return true;
}

bool SshServer::start() {
  child_.kill();
  if (!unavailable.empty() || port <= 0) return false;
  // ulimit -f counts blocks of 512 bytes.
  const std::int64_t blocks = fileSizeLimit > 0 ? (fileSizeLimit + 511) / 512 : 0;
  // The port and block count become $1 and $2 in run.sh. Limits round up: 1048576 bytes give 2048
  // blocks, 1000 bytes give 2, and 0 sets no limit. The script ignores XFSZ so that a write over
  // the limit fails with EFBIG instead of killing the process.
  if (!child_.spawn({"unshare", "--user", "--map-root-user", "--mount", "sh", dir.path + "/run.sh",
                     std::to_string(port), std::to_string(blocks)},
                    {}, dir.path + "/sshd.log"))
    return false;
  return waitForSshBanner(port, 10000);
}

void SshServer::kill() { child_.kill(); }

// Every step from unshare through the script to sshd replaces its process by exec, so the child's
// pid ends up being sshd's. Gives 0 when no child runs and -1 if /proc can't be opened.
int SshServer::processes() const { return child_.pid > 0 ? descendants(child_.pid) : 0; }

RcloneSftpServer::RcloneSftpServer(bool cacheWrites) {
  root = dir.path + "/root";
  ::mkdir(root.c_str(), 0755);
  for (const char* tool : {"/usr/bin/rclone", "/usr/bin/ssh-keygen"}) {
    if (!executable(tool)) {
      unavailable = std::string(tool) + " is missing (Debian packages rclone, openssh-client)";
      return;
    }
  }
  const std::string key = dir.path + "/host_key";
  if (runToEnd({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "ferrovox-test", "-f", key},
               dir.path + "/keygen.log") != 0)
    return;
  fingerprint = keyFingerprint(key + ".pub", dir.path + "/fingerprint.txt");
  port = freePort();
  // Returning here leaves unavailable empty, so tests treat it as a failure and not as a reason to
  // skip.
  if (fingerprint.empty() || port <= 0) return;
  // Its own (empty) configuration, cache and key list: nothing of the
  // machine's rclone set-up is read or written.
  writeFile(dir.path + "/rclone.conf", "");
  writeFile(dir.path + "/no-keys", "");
  std::vector<std::string> argv = {"rclone", "serve", "sftp", root, "--addr", "127.0.0.1:" + std::to_string(port),
                                   "--user", user, "--pass", password, "--key", key, "--authorized-keys",
                                   dir.path + "/no-keys", "--config", dir.path + "/rclone.conf", "--cache-dir",
                                   dir.path + "/cache"};
  if (cacheWrites) {
    // Written back to the folder as soon as a file is closed.
    for (const char* a : {"--vfs-cache-mode", "writes", "--vfs-write-back", "0s"}) argv.emplace_back(a);
  }
  ok_ = child_.spawn(argv, {"HOME=" + dir.path}, dir.path + "/rclone.log") && waitForSshBanner(port, 10000);
}

// With the write cache a file may reach the folder only after the upload has ended, so this polls
// until the size matches. On timeout it returns the last bytes read, which lets the caller's
// comparison show the difference. A timeout of 0 still reads once.
std::string RcloneSftpServer::file(const std::string& name, std::size_t size, int timeoutMs) const {
  const std::string path = root + "/" + name;
  std::string bytes;
  for (int waited = 0; waited <= timeoutMs; waited += 20) {
    bytes = readFile(path);
    if (bytes.size() == size) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return bytes;
}

std::string SshServer::log() const { return readFile(dir.path + "/sshd.log"); }

void SshServer::put(const std::string& name, const std::string& bytes) const { writeFile(home + "/" + name, bytes); }

}  // namespace fv::test
