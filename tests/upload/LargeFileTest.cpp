// A file over 2 GiB end to end: a 3 GiB file of random bytes, on a tmpfs
// when there is room (else in the build folder), uploaded to a real vsftpd
// that is killed past 2 GiB; the offset the worker reported goes through
// uploads.xml and back, the upload resumes from it and the server's file
// ends equal to the local one. The same file goes up to Apache's WebDAV in
// one PUT, with the worker's memory flat. Heavy: labelled "large".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "stores/UploadStore.h"
#include "shell/StoreRecords.h"
#include "tests/upload/DavFixtures.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "upload/FtpUploader.h"
#include "upload/UploadWorkers.h"

namespace fv::test {
namespace {

constexpr std::int64_t kTwoGiB = std::int64_t{1} << 31;
constexpr std::int64_t kSize = 3 * (std::int64_t{1} << 30);

// Free bytes in the file system that holds path, or 0.
std::int64_t freeBytes(const std::string& path) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return 0;
  return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
}

// Writes size pseudo-random bytes (xorshift64*, from seed) to path.
bool writeRandomFile(const std::string& path, std::int64_t size, std::uint64_t seed) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t x = seed | 1;
  bool ok = true;
  for (std::int64_t done = 0; ok && done < size;) {
    for (std::uint64_t& word : block) {
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      word = x * 0x2545F4914F6CDD1DULL;
    }
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, block.size() * 8));
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    done += static_cast<std::int64_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

// Whether the two files hold the same bytes; compared a MiB at a time.
bool sameFiles(const std::string& a, const std::string& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const ssize_t na = ::read(fa, ba.data(), ba.size());
    ssize_t nb = 0;
    while (nb < na) {
      const ssize_t n = ::read(fb, bb.data() + nb, static_cast<std::size_t>(na - nb));
      if (n <= 0) break;
      nb += n;
    }
    if (na < 0 || nb != na || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) same = false;
    if (na == 0) {
      char extra;
      same = same && ::read(fb, &extra, 1) == 0;
      break;
    }
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// What a run of a large upload reported, without keeping its events: the
// last offset (the count's when the worker's next event ended it, else the
// last event's), the first count shown, 100 %, the end.
class RunSummary {
 public:
  UploadEventSink sink() {
    return [this](const UploadEvent& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (e.code == kUploadCounting) {
        progress_ = e.progress;
        if (progress_ && firstUploaded_.empty() && progress_->bytes() >= 0)
          firstUploaded_ = toUtf8(progress_->statusText(progress_->bytes()));
        return;
      }
      if (progress_) {
        if (progress_->offset() >= 0) lastOffset_ = progress_->offset();
        progress_.reset();
      }
      if (e.code == kUploadOffset) lastOffset_ = e.number;
      if (e.code == kUploadProgress && e.number == 100) reachedFull_ = true;
      if (e.code == kUploadFailed || e.code == kUploadRefused || e.code == kUploadFinished) {
        end_ = std::to_string(e.code) + ":" + toUtf8(e.text);
        changed_.notify_all();
      }
    };
  }
  // The byte count now (-1 while none is under way).
  std::int64_t counted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_ ? progress_->bytes() : -1;
  }
  bool waitEnd(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !end_.empty(); });
  }
  std::int64_t lastOffset() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastOffset_;
  }
  bool reachedFull() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reachedFull_;
  }
  std::string firstUploaded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstUploaded_;
  }
  std::string end() {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<const UploadProgress> progress_;
  std::int64_t lastOffset_ = -1;
  bool reachedFull_ = false;
  std::string firstUploaded_;
  std::string end_;
};

// The number of a "Выгружено <n> байт..." status, or -1.
std::int64_t uploadedBytes(const std::string& status) {
  const std::string head = "Выгружено ";
  if (status.rfind(head, 0) != 0) return -1;
  return std::atoll(status.c_str() + head.size());
}

TEST(LargeFile, ThreeGiBInterruptedPastTwoGiBResumesFromItsOffset) {
  // Room for the local file and the server's copy: a tmpfs, else the build
  // folder.
  std::string base = "/dev/shm";
  if (freeBytes(base) < 2 * kSize + (std::int64_t{1} << 30)) base = FV_BINARY_DIR;
  if (freeBytes(base) < 2 * kSize + (std::int64_t{1} << 30))
    GTEST_SKIP() << "no room for two 3 GiB files on /dev/shm or in " << FV_BINARY_DIR;
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string keptTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  TempDir local;
  FtpServer server(FtpKind::Vsftpd);
  if (oldTmp) ::setenv("TMPDIR", keptTmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();

  const std::string path = local.path + "/big.bin";
  ASSERT_TRUE(writeRandomFile(path, kSize, 0x5eed));
  UploadWorkers workers;
  ServerEntry record;
  record.name = u"myftp";
  record.host = u"127.0.0.1";
  record.user = fromUtf8(server.user);
  record.password = fromUtf8(server.password);
  record.websrv = u"http://files.example";
  record.port = server.port;

  // First run: the server dies past 2.25 GiB.
  RunSummary first;
  std::atomic<bool> killed{false};
  {
    CountTrigger killer([&] { return first.counted(); }, kTwoGiB + kTwoGiB / 8, [&] {
      killed = true;
      server.kill();
    });
    FtpUploader uploader(workers);
    uploader.setEventSink(first.sink());
    ASSERT_NE(uploader.start(fromUtf8(path), record, -1, -1, true), 0u);
    ASSERT_TRUE(first.waitEnd(600000));
    ASSERT_TRUE(workers.waitIdle(10000));
  }
  ASSERT_TRUE(killed.load());
  EXPECT_EQ(first.end().substr(0, 2), "5:") << first.end();
  EXPECT_FALSE(first.reachedFull());
  const std::int64_t offset = first.lastOffset();
  EXPECT_GT(offset, kTwoGiB);
  EXPECT_LT(offset, kSize);

  // The queue keeps it in uploads.xml, whole.
  UploadEntry entry;
  {
    UploadStore store;
    store.open(fromUtf8(local.path + "/uploads.xml"));
    store.addUpload(u"myftp", fromUtf8(path), 0, kSize);
    store.setPartial(0, offset);
    store.close();
    UploadStore again;
    again.open(fromUtf8(local.path + "/uploads.xml"));
    entry = again.uploadAt(0);
    EXPECT_EQ(entry.partial, offset);
    EXPECT_EQ(entry.totalSize, kSize);
    again.addHistory(u"http://files.example/big.bin", entry.filePath, entry.totalSize);
    ListSection history;
    fillHistorySection(history, again);
    ASSERT_EQ(history.count(), 1);
    EXPECT_EQ(history.items[0].text, u"big.bin - 3072M");
  }

  // "Продолжить": from the stored offset, or from the server's end where
  // it holds less; never from 0.
  ASSERT_TRUE(server.start());
  RunSummary second;
  {
    FtpUploader uploader(workers);
    uploader.setEventSink(second.sink());
    ASSERT_NE(uploader.start(fromUtf8(path), record, entry.partial, entry.totalSize, true), 0u);
    ASSERT_TRUE(second.waitEnd(600000));
    ASSERT_TRUE(workers.waitIdle(10000));
  }
  EXPECT_EQ(second.end(), "7:http://files.example/big.bin");
  EXPECT_TRUE(second.reachedFull());
  EXPECT_EQ(second.lastOffset(), kSize);
  const std::int64_t resumedAt = uploadedBytes(second.firstUploaded());
  EXPECT_GT(resumedAt, kTwoGiB) << second.firstUploaded();
  EXPECT_LE(resumedAt, offset) << second.firstUploaded();
  EXPECT_TRUE(sameFiles(path, server.root + "/big.bin"));
}

// The peak resident memory of this process so far (VmHWM), in bytes.
std::int64_t peakResidentBytes() {
  const std::string status = readFile("/proc/self/status");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + 6) * 1024;
}

// 3 GiB in one streamed PUT to Apache's mod_dav: the server's file is the
// local one, its length (past 2^31 and 2^32's reach of 32-bit counts) is
// checked by the worker, and the worker never holds more than a few MiB
// of the file.
TEST(LargeFile, ThreeGiBWebDavPutLandsWholeWithFlatMemory) {
  std::string base = "/dev/shm";
  if (freeBytes(base) < 2 * kSize + (std::int64_t{1} << 30)) base = FV_BINARY_DIR;
  if (freeBytes(base) < 2 * kSize + (std::int64_t{1} << 30))
    GTEST_SKIP() << "no room for two 3 GiB files on /dev/shm or in " << FV_BINARY_DIR;
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string keptTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  TempDir local;
  DavServer server(DavKind::Apache);
  if (oldTmp) ::setenv("TMPDIR", keptTmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();
  server.makeFolder("big");

  const std::string path = local.path + "/big.bin";
  ASSERT_TRUE(writeRandomFile(path, kSize, 0xda5));
  UploadWorkers workers;
  ServerEntry record;
  record.name = u"mydav";
  record.host = u"127.0.0.1";
  record.user = fromUtf8(server.user);
  record.password = fromUtf8(server.password);
  record.websrv = u"http://files.example";
  record.port = server.port;
  record.folder = u"big";
  record.protocol = u"dav";
  const std::int64_t before = peakResidentBytes();
  RunSummary run;
  {
    FtpUploader uploader(workers);
    uploader.setEventSink(run.sink());
    ASSERT_NE(uploader.start(fromUtf8(path), record, -1, -1, true), 0u);
    ASSERT_TRUE(run.waitEnd(600000));
    ASSERT_TRUE(workers.waitIdle(10000));
  }
  EXPECT_EQ(run.end(), "7:http://files.example/big.bin");
  EXPECT_TRUE(run.reachedFull());
  EXPECT_EQ(run.lastOffset(), kSize);
  const std::int64_t grown = peakResidentBytes() - before;
  EXPECT_LT(grown, std::int64_t{64} << 20) << "peak resident memory grew by " << grown << " bytes";
  EXPECT_TRUE(sameFiles(path, server.root + "/big/big.bin"));
}

}  // namespace
}  // namespace fv::test
