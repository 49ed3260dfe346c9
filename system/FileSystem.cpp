/*
 * Looks up, lists, creates, copies, renames and removes files through POSIX calls, and converts
 * names between raw bytes and UTF-16. countFolderEntries runs on forEachFolderEntry, and
 * lookUpPath on statPath and the errno it leaves. pathText and pathBytes are a pair: the first
 * hides each undecodable byte in a lone low surrogate, the second restores it. No state is kept
 * between calls, so an answer about a path may be outdated when it is used; the functions that
 * must not overwrite leave that check to the kernel call that creates the name.
 */
#include "system/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "system/FileDescriptor.h"
#include "text/PathParts.h"
#include "text/Text.h"

namespace fv {

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

bool isDotName(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0
// when the bytes there do not start one.
std::size_t utf8Sequence(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // C0 and C1 are left out as lead bytes because they could only encode values below 0x80, which
  // have a one-byte form.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  // Each further byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC, the
  // euro sign.
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char t = b(i + k);
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 would give 0, below min 0x800), values past Unicode's end and
  // encoded surrogates. Accepting surrogates would let valid input produce the lone units that
  // pathText reserves for raw bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void appendUnit(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600 here: the upper ten bits give D83D, the lower ten DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Does not check for surrogates; pathBytes sorts them out before it calls this.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool forEachFolderEntry(const std::string& folder, bool withStatus,
                        const std::function<bool(const FolderEntry&)>& visit) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.empty() ? "/" : folder.c_str()));
  if (!dir) return false;
  const int fd = dirfd(dir.get());
  // One entry is reused for the whole walk, so a visitor that keeps anything must copy it, and
  // every field has to be set again each round.
  FolderEntry entry;
  while (dirent* d = readdir(dir.get())) {
    if (isDotName(d->d_name)) continue;
    entry.name.assign(d->d_name);
    entry.size = 0;
    // Links, and file systems that report no type (DT_UNKNOWN), give false here; only the stat
    // below can correct that.
    entry.isDirectory = d->d_type == DT_DIR;
    const bool needStat = withStatus && (d->d_type != DT_DIR);
    if (needStat) {
      struct stat st;
      // Follows links: a link to a folder is browsed like a folder, a link
      // to a file shows the file's size. A dangling link is a file of 0.
      if (fstatat(fd, d->d_name, &st, 0) == 0) {
        entry.isDirectory = S_ISDIR(st.st_mode);
        if (!entry.isDirectory) entry.size = static_cast<std::uint64_t>(st.st_size);
      }
    }
    if (!visit(entry)) break;
  }
  return true;
}

int countFolderEntries(const std::string& folder) {
  int n = 0;
  forEachFolderEntry(folder, false, [&](const FolderEntry&) {
    ++n;
    return true;
  });
  return n;
}

bool statPath(const std::string& path, PathStatus& out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  out.isDirectory = S_ISDIR(st.st_mode);
  out.isRegular = S_ISREG(st.st_mode);
  out.isExecutable = out.isRegular && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  out.size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

PathLookup lookUpPath(const std::string& path, PathStatus& out) {
  if (statPath(path, out)) return PathLookup::Found;
  // Relies on statPath making no other call after a failed stat, so errno is still the one stat
  // set.
  return errno == ENOENT ? PathLookup::Missing : PathLookup::Failed;
}

bool pathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool isWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void createFileIfMissing(const std::string& path, unsigned mode) {
  // O_EXCL makes the open fail when the name is taken, so fd stays empty and the fchmod below
  // cannot touch an existing file.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(mode)));
  // The umask would narrow the bits, or at 000 leave them wide: set exactly.
  if (fd) ::fchmod(fd.get(), static_cast<mode_t>(mode));
}

void narrowFileMode(const std::string& path, int mode) {
  if (mode < 0) return;
  // The entry itself: a symbolic link is left as it is, and so is the file
  // it names, which may lie anywhere.
  // Only a regular file: the bits of a device node or a FIFO are those of
  // whatever else opens it.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const mode_t bits = st.st_mode & 0777;
  // With mode 0600, a file at 0644 has the extra bits 044 and becomes 0600, while one at 0400 has
  // none and is not touched.
  if ((bits & ~static_cast<mode_t>(mode)) != 0)
    ::fchmodat(AT_FDCWD, path.c_str(), bits & static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW);
}

bool isPathMissing(const std::string& path) {
  struct stat st {};
  // lstat sees the link itself, so a dangling one counts as present. Other errors, such as no
  // permission, also give false: the name is not known to be free.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

int removeStaleFiles(const std::string& folder, const std::vector<std::string>& prefixes, std::size_t tailLength,
                     int minAgeSeconds) {
  FileDescriptor dirFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) return 0;
  // The stream takes over the descriptor it is given and closedir closes it, so it gets a
  // duplicate; dirFd must stay open for the unlinkat calls after the walk.
  DIR* dir = ::fdopendir(::dup(dirFd.get()));
  if (!dir) return 0;
  const std::time_t now = std::time(nullptr);
  // Names are collected first and removed after the walk, so the folder does not change under
  // readdir.
  std::vector<std::string> doomed;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    for (const std::string& prefix : prefixes) {
      // The length must match exactly: with prefix "save." and a tail of 6, "save.a1B2c3"
      // qualifies and "save.txt" does not.
      if (entry.size() != prefix.size() + tailLength || entry.compare(0, prefix.size(), prefix) != 0) continue;
      struct stat st {};
      if (::fstatat(dirFd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
      if (now - st.st_mtime < minAgeSeconds) continue;
      doomed.push_back(entry);
    }
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& entry : doomed)
    if (::unlinkat(dirFd.get(), entry.c_str(), 0) == 0) ++removed;
  return removed;
}

// renameat2 with RENAME_NOREPLACE, or a hard link and unlink where the file
// system does not support that flag.
bool renameWithoutReplacing(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    exists = true;
    return false;
  }
  // Only these two errors mean that the flag or the call is unsupported; any other is a real
  // failure that the fallback must not hide.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // link fails if the target exists, in the same step that would create it, so no other process
  // can slip a file in between check and creation.
  if (::link(from.c_str(), to.c_str()) != 0) {
    exists = errno == EEXIST;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

bool copyFileWithoutReplacing(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
  // A regular file only (never a device or a FIFO, which O_NONBLOCK keeps
  // from holding the open up).
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (!out) {
    exists = errno == EEXIST;
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than asked, so the rest is offered again from where it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // Data accepted by write may still fail on its way to the disk; such errors show up only in
  // fsync or close, so both count.
  if (::fsync(out.get()) != 0) ok = false;
  if (!out.close()) ok = false;
  // Removing to is right only because O_EXCL proved above that this call created it.
  if (!ok) ::unlink(to.c_str());
  return ok;
}

bool isMountPoint(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return false;
  struct stat self;
  // Trailing slashes had to go first: with one, lstat would follow a link to its folder, and the
  // parent would be cut from the wrong place.
  if (lstat(p.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  std::string parent(upToLastSlash(std::string_view(p)));
  if (parent.empty()) parent = ".";
  struct stat up;
  if (stat(parent.c_str(), &up) != 0) return false;
  return self.st_dev != up.st_dev;
}

std::u16string displayName(std::string_view bytes) { return fromUtf8(bytes); }

std::u16string pathText(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    std::size_t len = utf8Sequence(bytes, i, cp);
    if (len == 0) {
      // ASCII always decodes, so only bytes from 0x80 up get here and the unit lies in DC80..DCFF.
      // Just one byte is consumed: C3 41 gives U+DCC3 and then "A".
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
      ++i;
    } else {
      appendUnit(out, cp);
      i += len;
    }
  }
  return out;
}

std::string pathBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    // Pairs are tested before raw bytes: U+10080 is D800 DC80, and its second half would otherwise
    // come out as the byte 0x80.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      appendUtf8(out, cp);
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out.push_back(static_cast<char>(u - 0xDC00));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

bool makeFolders(const std::string& path, unsigned mode) {
  // Starting at 1 keeps a leading slash from yielding an empty name: "/a/b" makes "/a", then
  // "/a/b". An empty path makes nothing and returns true.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (::mkdir(path.substr(0, i).c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace fv
