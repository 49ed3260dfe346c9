// The streaming reader of uploads.xml: the same entries, result and hash
// whatever the size of the blocks the file is read in (an element, a
// reference, a UTF-16 unit split at every place), and the content hash that
// names the uploads.xml a journal continues, which must never change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stores/UploadsFileReader.h"
#include "tests/stores/StoreTestSupport.h"
#include "text/Text.h"

namespace fv {
namespace {

using test::TempDir;

// Everything a read hands over, as one text: a difference shows where.
std::string readAll(const std::string& path, std::size_t blockBytes) {
  // The callback appends each entry as it is handed over, and the totals follow when the read has
  // returned, so the text also fixes the order of the entries.
  std::string out;
  const UploadsFileResult r = readUploadsFile(
      path,
      [&out](UploadsListKind list, std::vector<UploadsFileValue>& values, bool cut) {
        out += list == UploadsListKind::Queue ? "upload" : "history";
        if (cut) out += " (cut)";
        out += "\n";
        for (const UploadsFileValue& v : values) {
          // An element without text and one with empty text print differently, and an element
          // whose end was not reached is marked open. The brackets make white space at either end
          // of a value visible.
          out += "  " + toUtf8(v.name) + (v.hasText ? "=[" + toUtf8(v.text) + "]" : " no text") +
                 (v.closed ? "" : " open");
          for (const auto& [name, value] : v.attrs) out += " @" + toUtf8(name) + "=" + toUtf8(value);
          out += "\n";
        }
      },
      blockBytes);
  out += "read " + std::to_string(static_cast<int>(r.read)) + ", " + std::to_string(r.entries) + " entries, " +
         std::to_string(r.size) + " bytes, hash " + std::to_string(r.hash);
  for (const auto& [name, value] : r.rootAttrs) out += " @" + toUtf8(name) + "=" + toUtf8(value);
  return out;
}

// Four entries, one upload and three of history, the last an empty element. They hold what a block
// edge may split: named, hexadecimal and decimal references, a surrogate pair, letters beyond
// ASCII, an attribute and an element without text.
const std::u16string kWriterFile =
    u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<ftpuploads version=\"1.0\">\n"
    u"\t<uploads>\n\t\t<upload>\n\t\t\t<SERVERNAME>default_0</SERVERNAME>\n"
    u"\t\t\t<FILENAME>/home/anna/Фото/Мой файл (1).JPG</FILENAME>\n\t\t\t<PARTIAL>4096</PARTIAL>\n"
    u"\t\t\t<TOTALSIZE>8192</TOTALSIZE>\n\t\t</upload>\n\t</uploads>\n"
    u"\t<historys>\n"
    u"\t\t<history>\n\t\t\t<FILENAME>/p/a&amp;b&lt;c&gt;d&quot;e&apos;f &#x41;&#66;.jpg</FILENAME>\n"
    u"\t\t\t<LINK>http://files.example.org/x?a=1&amp;b=2</LINK>\n\t\t\t<TOTALSIZE>12</TOTALSIZE>\n"
    u"\t\t</history>\n"
    u"\t\t<history>\n\t\t\t<FILENAME bytes=\"2fff\">/\xFFFD</FILENAME>\n"
    u"\t\t\t<LINK>emoji \xD83D\xDE00 pair</LINK>\n\t\t\t<TOTALSIZE/>\n\t\t\t<THUMBNAILURL>  both ends  </THUMBNAILURL>\n"
    u"\t\t</history>\n"
    u"\t\t<history/>\n"
    u"\t</historys>\n</ftpuploads>\n";

std::u16string longValueFile() {
  std::u16string link = u"http://l.example/";
  // Every third character is an ampersand, beginning with the first, so the link goes on &bc&ef&.
  // That makes 234 of the 700, each five characters once escaped, and so block edges fall inside
  // references many times over.
  for (int i = 0; i < 700; ++i) link += static_cast<char16_t>(i % 3 == 0 ? u'&' : u'a' + i % 26);
  std::u16string escaped;
  for (char16_t c : link) escaped += c == u'&' ? std::u16string(u"&amp;") : std::u16string(1, c);
  return u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<ftpuploads>\n\t<uploads/>\n\t<historys>\n"
         u"\t\t<history>\n\t\t\t<FILENAME>/long</FILENAME>\n\t\t\t<LINK>" +
         escaped + u"</LINK>\n\t\t\t<TOTALSIZE>1</TOTALSIZE>\n\t\t</history>\n\t</historys>\n</ftpuploads>\n";
}

// Expects plain \n line ends; a text that already had \r\n would come out with \r\r\n.
std::u16string crlf(std::u16string text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'\n') out += u'\r';
    out += c;
  }
  return out;
}

TEST(UploadsFileReader, EveryBlockSizeHandsOverTheSameEntries) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string writer = test::utf16File(kWriterFile);
  std::u16string handEdited = kWriterFile;
  // Both searches look for more than they replace, to hit the same history entry: 6 characters are
  // <LINK> alone and 7 are </LINK>, so the http and the TOTALSIZE that identify the place stay.
  handEdited.replace(handEdited.find(u"<LINK>http"), 6, u"<link  >\n   ");
  handEdited.replace(handEdited.find(u"</LINK>\n\t\t\t<TOTALSIZE>12"), 7, u"\n </link>");
  // The search for http: gives its length, 10, because the UTF-16 bytes hold zeros that would end
  // a C string. Adding 8 keeps the four letters of http and cuts before the colon. The other cut
  // takes 41 bytes, an odd number, off an even size, so the last unit is left with one byte.
  const Case cases[] = {
      {"the writer's layout", writer},
      {"CRLF line ends", test::utf16File(crlf(kWriterFile))},
      {"a hand edit: other case, white space inside a value", test::utf16File(handEdited)},
      {"a value longer than many blocks", test::utf16File(longValueFile())},
      {"cut inside a value", writer.substr(0, writer.find("h\0t\0t\0p\0:", 0, 10) + 8)},
      {"cut inside a unit", writer.substr(0, writer.size() - 41)},
      {"a comment: not read here",
       test::utf16File(kWriterFile.substr(0, kWriterFile.find(u"\t\t<history/>")) + u"<!-- x -->" +
                       kWriterFile.substr(kWriterFile.find(u"\t\t<history/>")))},
      {"a bare > in a value", test::utf16File(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<ftpuploads>\n"
                                              u"<historys><history><LINK>a>b</LINK></history></historys>"
                                              u"</ftpuploads>\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("uploads.xml");
    test::writeBytes(path, c.bytes);
    const std::string whole = readAll(path, c.bytes.size() + 2);
    // Two bytes, one UTF-16 unit, is the smallest block tried, and the largest takes the whole
    // file at once. Every size between is read, so each place in the file gets to be a block edge;
    // the cost grows with the square of the file size, hence the short texts.
    for (std::size_t block = 2; block <= c.bytes.size() + 1; ++block) {
      const std::string read = readAll(path, block);
      ASSERT_EQ(read, whole) << "read in blocks of " << block << " bytes";
    }
  }

  // What the whole read of the writer's file holds.
  const std::string path = dir.file("uploads.xml");
  test::writeBytes(path, writer);
  // Equal results for all blocks would also come from a reader that is wrong in the same way each
  // time, so the values themselves are checked here too. References must be resolved, the
  // surrogate pair must become one four-byte UTF-8 character, and the spaces around "both ends"
  // must be gone.
  const std::string whole = readAll(path, kUploadsBlockBytes);
  EXPECT_NE(whole.find("  FILENAME=[/home/anna/Фото/Мой файл (1).JPG]\n"), std::string::npos) << whole;
  EXPECT_NE(whole.find("  FILENAME=[/p/a&b<c>d\"e'f AB.jpg]\n"), std::string::npos) << whole;
  EXPECT_NE(whole.find("  LINK=[http://files.example.org/x?a=1&b=2]\n"), std::string::npos) << whole;
  EXPECT_NE(whole.find("  FILENAME=[/\xEF\xBF\xBD] @bytes=2fff\n"), std::string::npos) << whole;
  EXPECT_NE(whole.find("  LINK=[emoji \xF0\x9F\x98\x80 pair]\n  TOTALSIZE no text\n  THUMBNAILURL=[both ends]\n"),
            std::string::npos)
      << whole;
  EXPECT_NE(whole.find("read 0, 4 entries"), std::string::npos) << whole;
  test::writeBytes(path, test::utf16File(longValueFile()));
  EXPECT_NE(readAll(path, kUploadsBlockBytes).find("LINK=[http://l.example/&bc&ef&"), std::string::npos);
}

// The hash of the bytes, fed whole or in pieces of any size: these values
// are written in the journals of existing data folders.
TEST(UploadsContentHash, KeepsTheValuesStoredJournalsHold) {
  std::string pattern;
  // As 37 is odd, the sequence passes through all 256 byte values before it repeats; it starts
  // 0x0B, 0x30, 0x55.
  for (int i = 0; i < 1000; ++i) pattern += static_cast<char>((i * 37 + 11) & 0xFF);
  const struct {
    std::string bytes;
    std::uint64_t value;
  } cases[] = {
      {"", 0xe31a97bea47340deull},         {"a", 0x0b9d53be8b4ab1aaull},
      {"\xFF\xFE", 0x43c53f0382e3e0bbull}, {"1234567", 0x58e2dcd64048b38eull},
      {"12345678", 0xd3cdc71279955cc2ull}, {"123456789", 0x91e4056c0f2bd06bull},
      {pattern, 0xe08b39c2d17d5aeeull},
  };
  for (const auto& c : cases) {
    // The lengths 7, 8 and 9 and the pieces up to 17 bytes put the ends of add() calls on both
    // sides of multiples of eight. For the empty case add() is never called, and value() must
    // still give the stored number.
    for (std::size_t piece = 1; piece <= 17; ++piece) {
      UploadsContentHash hash;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece)
        hash.add(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
      EXPECT_EQ(hash.value(), c.value) << c.bytes.size() << " bytes in pieces of " << piece;
      EXPECT_EQ(hash.size(), c.bytes.size());
    }
  }
  // And the reader's hash of a file is that of its bytes.
  TempDir dir;
  const std::string path = dir.file("uploads.xml");
  test::writeBytes(path, pattern);
  // The pattern is no XML, yet its hash must be right: it covers the raw bytes of the file,
  // whether or not they can be parsed.
  EXPECT_EQ(readUploadsFile(path, [](UploadsListKind, std::vector<UploadsFileValue>&, bool) {}).hash,
            0xe08b39c2d17d5aeeull);
}

}  // namespace
}  // namespace fv
