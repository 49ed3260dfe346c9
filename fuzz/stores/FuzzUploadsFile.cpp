// uploads.xml as the store reads it: the streaming reader, the document
// reader it falls back to, damage recovery. Whatever the bytes, the store
// that read them writes a file that reads back to the same entries.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "stores/UploadStore.h"
#include "system/Message.h"
#include "text/Text.h"

namespace {

std::string folder() {
  // In memory where it can be: every save syncs.
  static const std::string path = [] {
    struct stat st {};
    std::string name = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    name += "/fv-fuzz-uploads-XXXXXX";
    if (!mkdtemp(name.data())) std::abort();
    return name;
  }();
  // Gone when the fuzzer exits.
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dir = folder();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(entry.path(), ec);
  const std::string file = dir + "/uploads.xml";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const std::u16string path = fv::fromUtf8(file);
  fv::UploadStore listing;
  listing.read(path);
  for (int i = 0; i < listing.historyCount(); ++i) (void)listing.historyAt(i);
  for (int i = 0; i < listing.uploadCount(); ++i) (void)listing.uploadAt(i);

  fv::UploadStore store;
  store.open(path);
  const int uploads = store.uploadCount(), history = store.historyCount();
  if (uploads > listing.uploadCount() || history > listing.historyCount()) std::abort();
  store.addHistory(u"l", u"/p", 1);
  store.removeHistory(0);
  store.close();
  fv::UploadStore again;
  again.read(path);
  if (again.uploadCount() != uploads || again.historyCount() != history) std::abort();
  fv::takeShownMessages();
  return 0;
}
