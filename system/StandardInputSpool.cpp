/*
 * Copies standard input in 64 KiB chunks into a newly created file. Each failure goes through one
 * lambda that reports the reason and calls remove(), leaving both paths empty. A repeated spool()
 * first deletes the previous copy.
 */
#include "system/StandardInputSpool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fv {

bool StandardInputSpool::spool(const std::string& name, std::string* error) {
  auto fail = [this, error](const std::string& why) {
    if (error) *error = why;
    remove();
    return false;
  };
  remove();
  // A slash or ".." would lead outside the new folder, and a NUL would cut the path short in
  // open().
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return fail("not a file name: " + name);
  std::string base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
  std::string templ = base + "/ferrovox-stdin-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  // mkdtemp makes the folder 0700: nobody else sees the data.
  if (!::mkdtemp(buffer.data())) return fail(base + ": " + std::strerror(errno));
  folder_ = buffer.data();
  path_ = folder_ + "/" + name;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(path_ + ": " + std::strerror(errno));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Built before close() and remove(), which may change errno.
      const std::string why = std::string("reading standard input: ") + std::strerror(errno);
      ::close(fd);
      return fail(why);
    }
    if (got == 0) break;
    // write() may take less than asked: after 1000 of 4096 bytes, the next call starts at 1000
    // with 3096 left.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(fd, chunk + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const std::string why = path_ + ": " + std::strerror(errno);
        ::close(fd);
        return fail(why);
      }
      done += put;
    }
  }
  // Some file systems report a failed write only here.
  if (::close(fd) != 0) return fail(path_ + ": " + std::strerror(errno));
  return true;
}

// The file goes first because rmdir takes only an empty folder; cleared paths make a second call
// harmless.
void StandardInputSpool::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  path_.clear();
  folder_.clear();
}

}  // namespace fv
