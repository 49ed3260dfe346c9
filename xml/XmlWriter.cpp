// The XML writer: serialisation (a counting pass and a writing pass that
// follow the same rules) and the atomic file save.
//
// Format level f: -1 unformatted, 0, 1, 2... formatted at that depth in tabs,
// -2 an element written on one line (its single text between its tags).
// The walk keeps its own stack, so a tree of any depth can be written.
#include "xml/XmlNode.h"

#include "text/Text.h"
#include "xml/XmlNodeData.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fv {

namespace {

constexpr std::u16string_view headerLine = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";

// Characters added by escaping c: "&amp;" 4, "&lt;" "&gt;" 3, "&quot;"
// "&apos;" 5, everything else 0.
inline std::size_t escapeExtra(char16_t c) {
  if (c > u'>') return 0;
  switch (c) {
    case u'&': return 4;
    case u'<': case u'>': return 3;
    case u'"': case u'\'': return 5;
    default: return 0;
  }
}

// Adds up what Writer would write.
struct Counter {
  std::size_t n = 0;
  void put(char16_t) { ++n; }
  void put(std::u16string_view s) { n += s.size(); }
  void tabs(int count) { n += static_cast<std::size_t>(count > 0 ? count : 0); }
  void escaped(std::u16string_view s) {
    std::size_t extra = 0;
    for (char16_t c : s) extra += escapeExtra(c);
    n += s.size() + extra;
  }
};

struct Writer {
  char16_t* p;
  void put(char16_t c) { *p++ = c; }
  void put(std::u16string_view s) {
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p += s.size();
  }
  void tabs(int count) {
    for (int i = 0; i < count; ++i) *p++ = u'\t';
  }
  void escaped(std::u16string_view s) {
    // Runs without special characters are copied in one go.
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (escapeExtra(s[i]) == 0) continue;
      put(s.substr(from, i - from));
      putEscape(s[i]);
      from = i + 1;
    }
    put(s.substr(from));
  }
  void putEscape(char16_t c) {
    switch (c) {
      case u'&': put(u"&amp;"); break;
      case u'<': put(u"&lt;"); break;
      case u'>': put(u"&gt;"); break;
      case u'"': put(u"&quot;"); break;
      default: put(u"&apos;"); break;
    }
  }
};

bool hasName(const XmlNodeData* e) { return e->hasName && !e->name.empty(); }

template <class Out>
void serialize(const XmlNodeData* root, int startLevel, Out& out) {
  struct Frame {
    const XmlNodeData* e;
    int f;  // level after the one-line rule
    int c;  // children's level
    std::size_t next;
  };
  std::vector<Frame> stack;

  auto open = [&](const XmlNodeData* e, int f) {
    const std::size_t N = e->order.size();
    const int t = f >= 0 ? f : 0;
    if (f >= 0 && N == 1 && e->texts.size() == 1 && !e->isDeclaration) f = -2;
    const bool named = hasName(e);
    if (named) {
      out.tabs(t);
      out.put(u'<');
      if (e->isDeclaration) out.put(u'?');
      out.put(e->name);
      for (const XmlAttrData& a : e->attrs) {
        if (a.name.empty()) continue;
        out.put(u' ');
        out.put(a.name);
        if (a.hasValue) {
          out.put(u'=');
          out.put(u'"');
          out.escaped(a.value);
          out.put(u'"');
        }
      }
      if (e->isDeclaration) {
        out.put(u"?>");
        if (f != -1) out.put(u'\n');
      } else if (N > 0) {
        out.put(u'>');
        if (f >= 0) out.put(u'\n');
      }
    }
    int c;
    if (f == -1) c = -1;
    else if (named && !e->isDeclaration) c = f + 1;
    else c = f;
    stack.push_back(Frame{e, f, c, 0});
  };

  auto close = [&](const Frame& fr) {
    const XmlNodeData* e = fr.e;
    if (!hasName(e) || e->isDeclaration) return;
    if (!e->order.empty()) {
      if (fr.f >= 0) out.tabs(fr.f);
      out.put(u"</");
      out.put(e->name);
      out.put(u'>');
    } else {
      out.put(u"/>");
    }
    if (fr.f != -1) out.put(u'\n');
  };

  open(root, startLevel);
  while (!stack.empty()) {
    Frame& fr = stack.back();
    if (fr.next >= fr.e->order.size()) {
      close(fr);
      stack.pop_back();
      continue;
    }
    const std::int32_t entry = fr.e->order[fr.next++];
    const auto index = static_cast<std::size_t>(entry >> 2);
    const int f = fr.f;
    switch (entry & 3) {
      case XmlNode::kindText: {
        const XmlString& s = fr.e->texts[index];
        if (s.empty()) break;  // the escaped length is 0 only for the empty text
        if (f >= 0) {
          out.tabs(f + 1);
          out.escaped(s);
          out.put(u'\n');
        } else {
          out.escaped(s);
        }
        break;
      }
      case XmlNode::kindSection: {
        const XmlSectionData& s = fr.e->sections[index];
        if (!s.opening.empty()) {
          if (f != -1) out.tabs(f + 1);
          out.put(s.opening);
        }
        out.put(s.value);
        if (!s.closing.empty()) out.put(s.closing);
        if (f != -1) out.put(u'\n');
        break;
      }
      case XmlNode::kindChild:
        open(fr.e->children[index], fr.c);  // may move the stack: fr not used after
        break;
      default:
        break;
    }
  }
}

// ---- Saving --------------------------------------------------------------------

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t w = ::write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<std::size_t>(w);
  }
  return true;
}

// The umask without changing it (umask() itself would race other threads).
mode_t currentUmask() {
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned mask = 0;
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        std::fclose(f);
        return static_cast<mode_t>(mask);
      }
    }
    std::fclose(f);
  }
  return 022;
}

}  // namespace

std::unique_ptr<char16_t[]> XmlNode::toXmlText(bool formatted, std::size_t* length) const {
  if (!data_) {
    if (length) *length = 0;
    return nullptr;
  }
  const int level = formatted ? 0 : -1;
  Counter counter;
  serialize(data_, level, counter);
  std::unique_ptr<char16_t[]> text(new char16_t[counter.n + 1]);
  Writer writer{text.get()};
  serialize(data_, level, writer);
  *writer.p = 0;
  if (length) *length = counter.n;
  return text;
}

XmlError XmlNode::saveFile(const std::u16string& path, bool formatted, int mode) const {
  if (!data_) return XmlError::None;

  // The header goes first unless the tree carries its own declaration.
  bool header = false;
  if (!data_->isDeclaration) {
    const XmlNodeData* first = data_->children.empty() ? nullptr : data_->children.front();
    header = hasName(data_) || !first || !first->isDeclaration;
  }
  // The whole file in one buffer of the exact size: byte order mark, header,
  // text.
  const int level = formatted ? 0 : -1;
  Counter counter;
  serialize(data_, level, counter);
  const std::size_t prefix = 1 + (header ? headerLine.size() : 0);
  const std::size_t total = prefix + counter.n;
  std::unique_ptr<char16_t[]> units(new char16_t[total]);
  units[0] = u'\xFEFF';
  if (header) std::memcpy(&units[1], headerLine.data(), headerLine.size() * sizeof(char16_t));
  Writer writer{units.get() + prefix};
  serialize(data_, level, writer);
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < total; ++i) units[i] = static_cast<char16_t>((units[i] >> 8) | (units[i] << 8));
  }

  // Write next to the target and rename over it only when every byte is on
  // disk, so a failure leaves the old file as it was.
  std::string target = toUtf8(path);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Save through the link, as an ordinary open would, even when the file
    // it names does not exist yet.
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    } else {
      char link[4096];
      const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
      if (n > 0 && static_cast<std::size_t>(n) < sizeof link) {
        const std::string to(link, static_cast<std::size_t>(n));
        const std::size_t at = target.rfind('/');
        target = to[0] == '/' || at == std::string::npos ? to : target.substr(0, at + 1) + to;
      }
    }
  }
  // A file its owner made read-only stays as it is, as it would with an
  // ordinary open for writing; the rename alone would not stop at it.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) return XmlError::CannotCreate;
  mode_t finalMode;
  if (mode >= 0) finalMode = static_cast<mode_t>(mode) & 07777;
  else if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) finalMode = st.st_mode & 07777;
  else finalMode = 0666 & ~currentUmask();

  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary name stays within the 255 bytes a file name may have.
  std::string temp = (slash == std::string::npos ? std::string() : folder) + "." + base.substr(0, 200) + ".XXXXXX";
  // mkstemp creates the file with mode 0600, never wider.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return XmlError::CannotCreate;

  bool ok = writeAll(fd, reinterpret_cast<const char*>(units.get()), total * sizeof(char16_t));
  ok = ok && ::fchmod(fd, finalMode) == 0;
  // A file system that cannot sync at all (EINVAL) still has the data.
  ok = ok && (::fsync(fd) == 0 || errno == EINVAL);
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return XmlError::WriteFailed;
  }
  // Make the rename itself durable; a failure here loses nothing already named.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return XmlError::None;
}

}  // namespace fv
