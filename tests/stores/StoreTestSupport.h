// Helpers of the store tests: a private temporary folder, whole-file reads
// and writes, the golden files and the text of a data file.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TempDir.h"
#include "text/Text.h"

namespace fv::test {


inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// UTF-16LE bytes with the byte order mark, as the writer makes them.
inline std::string utf16File(const std::u16string& text) {
  std::string bytes = "\xff\xfe";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

inline void writeUtf16(const std::string& path, const std::u16string& text) {
  writeBytes(path, utf16File(text));
}

// The text of a UTF-16LE file with byte order mark (for readable failures).
inline std::string fileText(const std::string& path) {
  const std::string bytes = readBytes(path);
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return toUtf8(text);
}

inline std::string golden(const std::string& name) {
  return readBytes(std::string(FV_SOURCE_DIR) + "/tests/stores/golden/" + name);
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

inline unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Identity of the file now at path (the writer replaces files by renaming a
// new one over them, so a rewrite changes the inode).
inline ino_t inodeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// Runs body in a child process and returns its complaint (empty when all
// went well, " (child failed)" added when the child did not end normally).
inline std::string inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string complaint = body();
    if (::write(fds[1], complaint.data(), complaint.size()) < 0) _exit(2);
    _exit(0);
  }
  ::close(fds[1]);
  std::string complaint;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) complaint.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) complaint += " (child failed)";
  return complaint;
}

// Runs body as the unprivileged user nobody when the tests run as root (root
// reads and creates files whatever the modes say), in a child process, with
// folder given to nobody; returns body's complaint, empty when all went well.
inline std::string asUser(const std::string& folder, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  if (::chown(folder.c_str(), kNobody, kNobody) != 0) return "chown failed";
  return inChild([&]() -> std::string {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return "could not become nobody";
    return body();
  });
}

// Whether this process may make a private mount namespace with device nodes
// (root, or CAP_SYS_ADMIN and CAP_MKNOD).
inline bool canMakePrivateMounts() {
  return inChild([]() -> std::string { return ::unshare(CLONE_NEWNS) == 0 ? "" : "no"; }).empty();
}

// Runs body in a child process with a mount namespace of its own, in which
// a fresh tmpfs covers folder (an empty folder of the test's): device nodes
// made there with mknod exist for the child alone and vanish with it, so a
// fault that replaced one can never reach the machine's /dev. Returns body's
// complaint.
inline std::string inPrivateTmpfs(const std::string& folder, const std::function<std::string()>& body) {
  return inChild([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return "unshare failed";
    // Nothing mounted here propagates back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "making / private failed";
    if (::mount("fv-test", folder.c_str(), "tmpfs", MS_NOSUID, "mode=0755,size=16m") != 0) return "tmpfs failed";
    return body();
  });
}

inline const char16_t kHeader[] = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";

}  // namespace fv::test
