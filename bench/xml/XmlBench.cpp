// Reads and writes a 10,000- and a 100,000-entry uploads.xml (UTF-16LE, as
// our writer makes it; other counts as arguments) and compares with pugixml on the same bytes and with a bare write of the
// same byte count. Prints medians and ratios; never fails.
#include "text/Text.h"
#include "xml/XmlNode.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using fv::XmlNode;

namespace {

// The steady clock never jumps when the system time is changed, and the result is in fractional
// milliseconds, so runs shorter than one still count.
double timeMs(const std::function<void()>& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

struct Figures {
  double median;
  double best;
};

// Takes its vector by value, so sorting leaves the caller's order alone. The vector must not be
// empty. The middle index is size / 2: 9 timings give the fifth smallest, an even number of them
// the upper of the two middle ones.
Figures summary(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

double medianMs(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(timeMs(body));
  return summary(ms).median;
}

// Runs the two alternately, so that load from other programs hits both alike.
void compare(const char* what, int runs, const std::function<void()>& ours, const std::function<void()>& peer,
             const char* peerName) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(timeMs(ours));
    b.push_back(timeMs(peer));
  }
  const Figures fa = summary(a), fb = summary(b);
  // A ratio above 1 means ours took longer: 6 ms against 4 ms prints 1.50. The best ratio pairs
  // the fastest run of each side, which need not come from the same round.
  std::printf("%-18s ours %7.2f ms (best %7.2f)   %s %7.2f ms (best %7.2f)   ratio %.2f (best %.2f)\n", what,
              fa.median, fa.best, peerName, fb.median, fb.best, fa.median / fb.median, fa.best / fb.best);
}

// Half the entries become uploads and half historys, so 10,000 gives 5,000 of each and an odd
// count loses one. The nodes insertChild returns refer into root's tree, so filling them
// afterwards fills what is returned.
XmlNode buildUploads(int entries) {
  XmlNode root = XmlNode::makeElement(u"ftpuploads");
  root.appendAttr(u"version", u"1.0");
  XmlNode uploads = root.insertChild(u"uploads");
  XmlNode historys = root.insertChild(u"historys");
  for (int i = 0; i < entries / 2; ++i) {
    const std::u16string n = fv::decimalText(i);
    XmlNode u = uploads.insertChild(u"upload");
    // One name in three (i = 0, 3, 6 and so on) is Cyrillic, so text outside ASCII is part of the
    // measurement.
    u.insertChild(u"SERVERNAME").appendText(i % 3 ? u"default_1" : u"Мой сервер");
    u.insertChild(u"FILENAME").appendText((u"/home/user/Изображения/Фото " + n + u".jpg").c_str());
    u.insertChild(u"PARTIAL").appendText(fv::decimalText(i * 4096).c_str());
    u.insertChild(u"TOTALSIZE").appendText(fv::decimalText(i * 9973 + 100000).c_str());
    XmlNode h = historys.insertChild(u"history");
    h.insertChild(u"FILENAME").appendText((u"/home/user/Видео/clip_" + n + u".mp4").c_str());
    // XML text cannot hold a bare ampersand, so this value makes the writer escape and the reader
    // decode.
    h.insertChild(u"LINK").appendText((u"http://files.example.org/f/" + n + u"?a=1&b=2").c_str());
    h.insertChild(u"TOTALSIZE").appendText(fv::decimalText(i * 31337 + 5000).c_str());
  }
  return root;
}

// Binary mode keeps the bytes exactly as stored, which the round trip comparison relies on. A file
// that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The figures for an uploads.xml of `entries` entries; false when nothing
// could be measured.
bool benchAt(int entries) {
  // Odd run counts give the median one true middle value; large files get fewer runs to keep the
  // total time down.
  const int runs = entries > 20000 ? 9 : 21;
  char tmpl[] = "/tmp/fv-xml-bench-XXXXXX";
  // mkdtemp writes the generated name over the X's, so the template has to be a writable array.
  if (!mkdtemp(tmpl)) return false;
  const std::string dir = tmpl;
  const std::string file = dir + "/uploads.xml";
  const std::u16string path = fv::fromUtf8(file);

  XmlNode tree = buildUploads(entries);
  if (tree.saveFile(path, true) != fv::XmlError::None) {
    std::printf("could not write %s\n", file.c_str());
    return false;
  }
  // These bytes are the input for both parsers, the payload of the bare writes and the reference
  // for the round trip check, so they are read before anything saves to the file again.
  const std::string bytes = readAll(file);
  std::printf("uploads.xml: %d entries, %zu bytes (UTF-16LE)\n\n", entries, bytes.size());

  // ---- Reading
  std::size_t check = 0;
  const int readRuns = entries > 20000 ? 11 : 41;
  compare("read from file", readRuns, [&] {
    XmlNode doc = XmlNode::loadFile(path);
    // Adding something from each parsed document to check keeps the work from being optimised away
    // as unused.
    check += static_cast<std::size_t>(doc.findPath(u"ftpuploads.uploads", false, u'.').childCount());
  }, [&] {
    pugi::xml_document doc;
    doc.load_file(file.c_str(), pugi::parse_default, pugi::encoding_utf16_le);
    check += static_cast<std::size_t>(!doc.child("ftpuploads").empty());
  }, "pugixml");
  compare("read from memory", readRuns, [&] {
    XmlNode doc = XmlNode::parseBytes(bytes);
    check += static_cast<std::size_t>(doc.childCount());
  }, [&] {
    pugi::xml_document doc;
    doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf16_le);
    check += static_cast<std::size_t>(!doc.child("ftpuploads").empty());
  }, "pugixml");

  // ---- Writing
  XmlNode doc = XmlNode::loadFile(path);
  const double serialise = medianMs(runs, [&] {
    std::size_t n = 0;
    auto t = doc.toXmlText(true, &n);
    check += n;
  });
  // Saving against the same byte count written with one write and made
  // durable the same way (temporary file, fsync, rename, fsync of the folder).
  const std::string plain = dir + "/plain.xml";
  compare("save", runs, [&] { doc.saveFile(path, true); }, [&] {
    const std::string temp = plain + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    if (::write(fd, bytes.data(), bytes.size()) < 0) check += 1;
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), plain.c_str());
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
  }, "one write");
  // The same bytes without fsync or rename, so the gap to the "one write" figure is the price of
  // durability.
  const double bareNoSync = medianMs(runs, [&] {
    int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    if (::write(fd, bytes.data(), bytes.size()) < 0) check += 1;
    ::close(fd);
  });
  // Parsed before the clock starts, so the pugixml figure covers only serialising and writing.
  pugi::xml_document pdoc;
  pdoc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf16_le);
  const std::string pugiOut = dir + "/pugi.xml";
  const double pugiSave = medianMs(runs, [&] {
    pdoc.save_file(pugiOut.c_str(), "\t", pugi::format_default | pugi::format_write_bom, pugi::encoding_utf16_le);
  });
  std::printf("\nserialise (toXmlText)               %8.2f ms\n", serialise);
  std::printf("bare write, no fsync                %8.2f ms\n", bareNoSync);
  std::printf("pugixml save_file (no fsync)        %8.2f ms\n", pugiSave);
  // The file now holds what the save runs wrote from the loaded document, while bytes still holds
  // the save of the built tree. A difference is only printed and does not change the return value.
  std::printf("\nsaved file unchanged by a load/save round trip: %s\n", readAll(file) == bytes ? "yes" : "NO");
  std::filesystem::remove_all(dir);
  return check != 0;
}

int main(int argc, char** argv) {
  std::vector<int> counts;
  // atoi gives 0 for text that is not a number, and the lower bound turns that and negative counts
  // into 1.
  for (int i = 1; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
  if (counts.empty()) counts = {10000, 100000};
  bool measured = true;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) std::printf("\n");
    // benchAt stands left of the && so that it still runs for later counts after an earlier one
    // has failed.
    measured = benchAt(counts[i]) && measured;
  }
  return measured ? 0 : 1;
}
