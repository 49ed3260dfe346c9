// What the history costs an upload: the saves one upload makes (queued, a
// few offsets, finished: four in all) with a history of N entries, as the
// store makes them now (appended to the journal) against writing uploads.xml
// whole at each of them (what every save did before the journal: the
// document tree written by the XML writer); the time to open the store and
// the memory its entries take.
//
//   history_save_bench [--runs N] [entries...]   (default: 0 100000 600000, 5 runs)
//
// Run it on the disk the data folder lives on (TMPDIR): the syncs are part
// of the cost.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stores/UploadStore.h"
#include "xml/XmlNode.h"
#include "text/NumberText.h"
#include "text/Text.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long rssKb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One upload as the engine records it: four saves.
void oneUpload(fv::UploadStore& store, int i) {
  const std::u16string path = u"/home/user/Pictures/new_" + fv::numberText(i) + u".jpg";
  store.addUpload(u"default_0", path, 0, 1048576);
  store.save();
  store.setPartial(0, 524288);
  store.save();
  store.setPartial(0, 1048576);
  store.save();
  store.addHistory(u"http://ftp.ferrovox.example/velmorant/new_" + fv::numberText(i) + u".jpg", path, 1048576);
  store.removeUpload(0);
  store.save();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else sizes.push_back(std::atoi(a.c_str()));
  }
  if (sizes.empty()) sizes = {0, 100000, 600000};
  const char* tmp = std::getenv("TMPDIR");
  for (int n : sizes) {
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fv-history-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    const std::u16string path = fv::fromUtf8(pattern + "/uploads.xml");
    {
      fv::UploadStore store;
      store.open(path);
      for (int i = 0; i < n; ++i) {
        const std::u16string name = u"picture_" + fv::numberText(i) + u".jpg";
        store.addHistory(u"http://ftp.ferrovox.example/velmorant/" + name, u"/home/user/Pictures/" + name,
                         100000 + i * 37);
      }
      store.close();
    }
    std::vector<double> opens, journal, whole;
    long memory = 0;
    for (int r = 0; r < runs; ++r) {
      const long before = rssKb();
      auto t0 = Clock::now();
      fv::UploadStore store;
      store.open(path);
      opens.push_back(msSince(t0));
      memory = std::max(memory, rssKb() - before);  // the first run's: later ones reuse freed pages
      // Alternating: the journal's four saves, then four whole-file writes.
      auto t1 = Clock::now();
      oneUpload(store, r);
      journal.push_back(msSince(t1));
      store.close();
      // Before the journal, each save wrote the document tree whole.
      fv::XmlNode doc = fv::XmlNode::loadFile(path);
      auto t2 = Clock::now();
      for (int k = 0; k < 4; ++k) doc.saveFile(path, true);
      whole.push_back(msSince(t2));
    }
    std::printf("history of %d entries (%d runs, medians; TMPDIR %s)\n", n, runs, tmp && *tmp ? tmp : "/tmp");
    std::printf("  open: %.1f ms, entries in memory: %ld KB\n", median(opens), memory);
      std::printf("  the 4 saves of one upload: %.3f ms appended to the journal, %.1f ms writing the document"
                " tree whole each time, as before the journal (ratio %.0f)\n",
                median(journal), median(whole), median(journal) > 0 ? median(whole) / median(journal) : 0.0);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
  }
  return 0;
}
