// The platform's file types: the self-closing descriptor, reading a file by
// its real path bytes, and the atomic save.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "system/AtomicSave.h"
#include "system/FileDescriptor.h"
#include "system/FileSystem.h"
#include "system/InputFile.h"

namespace {

using fv::FileDescriptor;
using fv::InputFile;
using fv::SaveResult;

bool isOpenFd(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- FileDescriptor --------------------------------------------------------

TEST(FileDescriptor, ClosesWhenItGoesOutOfScope) {
  int raw = -1;
  {
    FileDescriptor fd(openNull());
    raw = fd.get();
    ASSERT_TRUE(isOpenFd(raw));
    EXPECT_TRUE(fd.isOpen());
  }
  EXPECT_FALSE(isOpenFd(raw));
}

TEST(FileDescriptor, MoveHandsOverWithoutClosing) {
  FileDescriptor a(openNull());
  const int raw = a.get();
  FileDescriptor b(std::move(a));
  EXPECT_FALSE(a.isOpen());
  EXPECT_EQ(a.get(), -1);
  EXPECT_EQ(b.get(), raw);
  EXPECT_TRUE(isOpenFd(raw));

  // Assigning over an open descriptor closes the old one and takes the new.
  FileDescriptor c(openNull());
  const int old = c.get();
  c = std::move(b);
  EXPECT_FALSE(isOpenFd(old));
  EXPECT_EQ(c.get(), raw);
  EXPECT_TRUE(isOpenFd(raw));
  EXPECT_FALSE(b.isOpen());

  // Self-assignment keeps it open.
  FileDescriptor& same = c;
  c = std::move(same);
  EXPECT_TRUE(isOpenFd(raw));
  EXPECT_EQ(c.get(), raw);
}

TEST(FileDescriptor, ReleaseResetAndClose) {
  FileDescriptor fd(openNull());
  const int raw = fd.release();
  EXPECT_FALSE(fd.isOpen());
  EXPECT_TRUE(isOpenFd(raw));  // released: the caller owns it now

  fd.reset(raw);
  EXPECT_EQ(fd.get(), raw);
  const int second = openNull();
  fd.reset(second);
  EXPECT_FALSE(isOpenFd(raw));
  EXPECT_TRUE(isOpenFd(second));

  EXPECT_TRUE(fd.close());
  EXPECT_FALSE(isOpenFd(second));
  EXPECT_FALSE(fd.isOpen());
  EXPECT_TRUE(fd.close());  // nothing open: nothing to fail

  // A negative value is the empty descriptor, whatever its number.
  FileDescriptor none(-7);
  EXPECT_FALSE(none.isOpen());
  EXPECT_EQ(none.get(), -1);
}

// ---- InputFile -------------------------------------------------------------

TEST(InputFile, OpensByTheRealBytesOfAName) {
  fvtest::TempDir dir;
  // Not UTF-8: the path text keeps the bytes, and they find the file again.
  const std::string name = dir.file("caf\xE9-\xFF.bin");
  writeFile(name, "0123456789");
  const std::string again = fv::pathBytes(fv::pathText(name));
  ASSERT_EQ(again, name);

  InputFile file(again);
  ASSERT_TRUE(file.isOpen());
  EXPECT_TRUE(file.isRegular());
  EXPECT_FALSE(file.isDirectory());
  EXPECT_EQ(file.size(), 10);
  char buffer[16] = {};
  EXPECT_EQ(file.readFullyAt(buffer, 4, 3), 4u);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  // Past the end: only what there is.
  EXPECT_EQ(file.readFullyAt(buffer, 16, 6), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(file.read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "012");

  // The lossy conversion would not find it: U+FFFD is other bytes.
  EXPECT_FALSE(InputFile(dir.file("caf\xEF\xBF\xBD-\xEF\xBF\xBD.bin")).isOpen());
}

TEST(InputFile, KindsOfPath) {
  fvtest::TempDir dir;
  EXPECT_FALSE(InputFile(dir.file("missing")).isOpen());
  EXPECT_EQ(InputFile(dir.file("missing")).size(), 0);

  InputFile folder(dir.path);
  ASSERT_TRUE(folder.isOpen());
  EXPECT_TRUE(folder.isDirectory());
  EXPECT_FALSE(folder.isRegular());

  // A FIFO without a writer opens at once (a blocking open would hang here)
  // and is no regular file.
  const std::string fifo = dir.file("pipe.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  InputFile pipe(fifo);
  ASSERT_TRUE(pipe.isOpen());
  EXPECT_FALSE(pipe.isRegular());
  std::string text = "x";
  EXPECT_FALSE(fv::readRegularFile(fifo, text));
  EXPECT_TRUE(text.empty());
}

TEST(InputFile, ReadRegularFileWholeOrUpToALimit) {
  fvtest::TempDir dir;
  std::string big;
  for (int i = 0; i < 20000; ++i) big += static_cast<char>('a' + i % 26);
  writeFile(dir.file("big"), big);
  writeFile(dir.file("empty"), "");
  struct Case {
    const char* file;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"big", SIZE_MAX, big},
      {"big", 5000, big.substr(0, 5000)},
      {"big", 0, ""},
      {"empty", SIZE_MAX, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(fv::readRegularFile(dir.file(c.file), out, c.limit)) << c.file << " " << c.limit;
    EXPECT_EQ(out, c.expected) << c.file << " " << c.limit;
  }
  // A file in /proc says size 0 and still has content: read to its end.
  std::string status;
  EXPECT_TRUE(fv::readRegularFile("/proc/self/status", status));
  EXPECT_NE(status.find("Umask:"), std::string::npos);
}

// A read lands the file's bytes wherever the buffer lies: one on another
// 64-byte boundary than the offset goes through the staging block, in
// pieces when it is larger than that block, and is short only at the end.
TEST(InputFile, ReadAtGivesTheBytesForAnyBufferAndOffset) {
  fvtest::TempDir dir;
  std::string bytes(700001, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  writeFile(dir.file("f"), bytes);
  fv::InputFile file(dir.file("f"));
  ASSERT_TRUE(file.isOpen());
  struct Case {
    std::size_t skew;  // the buffer's distance from a 64-byte boundary
    std::int64_t offset;
    std::size_t size;
  } cases[] = {
      {0, 0, 300000},       {16, 0, 300000},      {1, 17, 16384},    {63, 64, 16383},
      {16, 100, 600000},    {0, 5, 600000},       {5, 5, 600000},    {48, 650000, 100000},
      {16, 700001, 20000},  {16, 700000, 20000},  {32, 0, 700001},
  };
  std::vector<unsigned char> memory(800000 + 128);
  const auto base = (reinterpret_cast<std::uintptr_t>(memory.data()) + 63) & ~std::uintptr_t{63};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.skew) + " " + std::to_string(c.offset) + " " + std::to_string(c.size));
    auto* buffer = reinterpret_cast<char*>(base + c.skew);
    const long got = file.readAt(buffer, c.size, c.offset);
    const auto expected =
        static_cast<long>(std::min<std::size_t>(c.size, bytes.size() - static_cast<std::size_t>(c.offset)));
    ASSERT_EQ(got, expected);
    EXPECT_TRUE(std::string(buffer, static_cast<std::size_t>(got)) ==
                bytes.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(got)));
  }
  // A read on the file's boundary gives the same.
  std::string whole;
  EXPECT_TRUE(fv::readRegularFile(dir.file("f"), whole));
  EXPECT_TRUE(whole == bytes);
}

// ---- saveAtomically --------------------------------------------------------

SaveResult save(const std::string& path, const std::string& content, int mode = -1) {
  return fv::saveAtomically(path, content.data(), content.size(), mode);
}

int modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(AtomicSave, ReplacesTheFileAndKeepsOrSetsItsMode) {
  fvtest::TempDir dir;
  const std::string target = dir.file("data.xml");
  EXPECT_EQ(save(target, "first"), SaveResult::Saved);
  EXPECT_EQ(contentOf(target), "first");
  EXPECT_EQ(save(target, "second", 0640), SaveResult::Saved);
  EXPECT_EQ(contentOf(target), "second");
  EXPECT_EQ(modeOf(target), 0640);
  // -1 keeps the mode the file has.
  EXPECT_EQ(save(target, "third"), SaveResult::Saved);
  EXPECT_EQ(modeOf(target), 0640);
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"data.xml"});
}

TEST(AtomicSave, SavesThroughALink) {
  fvtest::TempDir dir;
  // A dangling relative link: the file it names is created, the link stays.
  ASSERT_EQ(::symlink("real.xml", dir.file("link.xml").c_str()), 0);
  EXPECT_EQ(save(dir.file("link.xml"), "through"), SaveResult::Saved);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("link.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(contentOf(dir.file("real.xml")), "through");
}

TEST(AtomicSave, FailureLeavesTheOldFile) {
  fvtest::TempDir dir;
  const std::string target = dir.file("uploads.xml");
  ASSERT_EQ(save(target, "old content"), SaveResult::Saved);
  const std::string large(64 * 1024, 'n');
  // A file-size limit makes the write fail part way, as a full disk would;
  // the child hands the result back through its exit status.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    _exit(static_cast<int>(save(target, large)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(SaveResult::WriteFailed));
  EXPECT_EQ(contentOf(target), "old content");
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"uploads.xml"});  // no temporary left

  // A folder that does not exist: nothing can be created, nothing appears.
  EXPECT_EQ(save(dir.file("missing/uploads.xml"), "x"), SaveResult::CannotCreate);
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"uploads.xml"});
}

}  // namespace
