// The messages between a command-line upload and the running window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/HandOverFormat.h"
#include "text/Text.h"

namespace fv {
namespace {

// Checks the text form in which upload, resume and open requests and the reply lines travel,
// mostly by encoding a value, decoding the bytes and comparing the two. Literal strings pin the
// form itself, so that a slip made alike in encoder and decoder still shows. Tables of malformed
// input check that decoding refuses them. Long requests go through splitUploadRequest first, and
// each part must then decode on its own. The tests share no state.
TEST(HandOverFormat, RequestsGoThereAndBackWhateverTheirNames) {
  UploadRequest r;
  r.destination = u"Мой сервер";
  // The last two: names that are not UTF-8 (bytes E9 and FF, kept as
  // U+DCE9 / U+DCFF by the path text), one next to a pair of surrogates.
  r.files = {u"/tmp/a b.txt", u"/tmp/line\nfeed\\and\rreturn.bin", u"/home/ю/фото.jpg",
             u"/tmp/caf\xDCE9.jpg", u"/tmp/\xD83D\xDE00\xDCFF\\x41"};
  const std::string bytes = encodeUploadRequest(r);
  // The third name holds a carriage return. It has to leave as an escape, because the decoder
  // refuses a raw one.
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  EXPECT_EQ(bytes.substr(0, 18), "ferrovox-upload 1\n");
  UploadRequest back;
  ASSERT_TRUE(decodeUploadRequest(bytes, back));
  EXPECT_EQ(back.destination, r.destination);
  // The last name ends in a literal backslash followed by x41. It comes back whole only if the
  // backslash is itself escaped; otherwise the decoder would see a byte escape of an ASCII letter,
  // which it refuses.
  EXPECT_EQ(back.files, r.files);
}

// The command's --choose travels as an optional line: a request without it
// (an older command's) reads as before, with no choice.
TEST(HandOverFormat, AChoiceGoesWithTheRequestAndARequestWithoutOneStillReads) {
  UploadRequest r;
  r.destination = u"Pick Host";
  r.choice = u"видео\\2\n";
  r.files = {u"/tmp/a.png", u"/tmp/b.png"};
  const std::string bytes = encodeUploadRequest(r);
  // The choice is escaped as names are: its backslash is doubled and its line feed becomes a
  // backslash and n, so it stays on one line. It stands between the destination and the files,
  // since the decoder refuses it before the one or after the other.
  EXPECT_EQ(bytes, "ferrovox-upload 1\nto Pick Host\nchoose видео\\\\2\\n\nfile /tmp/a.png\nfile /tmp/b.png\n");
  UploadRequest back;
  ASSERT_TRUE(decodeUploadRequest(bytes, back));
  EXPECT_EQ(back.choice, r.choice);
  EXPECT_EQ(back.files, r.files);
  // back still holds the choice and the two files of the decode above, so this also checks that
  // decoding replaces old contents.
  ASSERT_TRUE(decodeUploadRequest("ferrovox-upload 1\nto Pick Host\nfile /tmp/a.png\n", back));
  EXPECT_EQ(back.choice, u"");
  EXPECT_EQ(back.files.size(), 1u);
  r.choice.clear();
  EXPECT_EQ(encodeUploadRequest(r).find("choose"), std::string::npos) << "no line without a choice";
  // Every part of a long request carries it.
  UploadRequest many;
  many.destination = u"Pick Host";
  many.choice = u"photo";
  // 4097 files make two parts, so the choice has to be copied into the second one too.
  for (int i = 0; i < 4097; ++i) many.files.push_back(u"/f" + fromUtf8(std::to_string(i)));
  for (const UploadRequest& part : splitUploadRequest(many)) {
    ASSERT_TRUE(decodeUploadRequest(encodeUploadRequest(part), back));
    EXPECT_EQ(back.choice, u"photo");
  }
}

TEST(HandOverFormat, AnythingButAWholeValidRequestIsRefused) {
  const std::string good = "ferrovox-upload 1\nto default_0\nfile /a\n";
  struct Case {
    const char* label;
    std::string bytes;
  };
  // "cut short" drops just the final newline: a last line that is not ended is refused even though
  // its text is complete. "too large" puts kHandOverMaxRequest letters in one name, so the lines
  // around it push the request over the limit whatever the constant is.
  const Case cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"another version", "ferrovox-upload 2\nto default_0\nfile /a\n"},
      {"no destination", "ferrovox-upload 1\nfile /a\n"},
      {"no file", "ferrovox-upload 1\nto default_0\n"},
      {"two destinations", "ferrovox-upload 1\nto a\nto b\nfile /a\n"},
      {"relative path", "ferrovox-upload 1\nto default_0\nfile a.txt\n"},
      {"unknown escape", "ferrovox-upload 1\nto default_0\nfile /a\\q\n"},
      {"cut byte escape", "ferrovox-upload 1\nto default_0\nfile /a\\xe\n"},
      {"byte escape of ASCII", "ferrovox-upload 1\nto default_0\nfile /a\\x41\n"},
      {"byte escape not hex", "ferrovox-upload 1\nto default_0\nfile /a\\xg9\n"},
      {"lone backslash", "ferrovox-upload 1\nto default_0\nfile /a\\\n"},
      {"raw carriage return", "ferrovox-upload 1\nto default_0\nfile /a\r\n"},
      {"not UTF-8", "ferrovox-upload 1\nto default_0\nfile /\xff\n"},
      {"unknown line", good + "delete /a\n"},
      {"two choices", "ferrovox-upload 1\nto a\nchoose x\nchoose y\nfile /a\n"},
      {"a choice before the destination", "ferrovox-upload 1\nchoose x\nto a\nfile /a\n"},
      {"a choice after a file", "ferrovox-upload 1\nto a\nfile /a\nchoose x\n"},
      {"an empty choice", "ferrovox-upload 1\nto a\nchoose \nfile /a\n"},
      {"too large", "ferrovox-upload 1\nto default_0\nfile /" + std::string(kHandOverMaxRequest, 'a') + "\n"},
  };
  for (const Case& c : cases) {
    UploadRequest r;
    std::string error;
    // The error argument is optional, but when it is given a refusal has to fill it in.
    EXPECT_FALSE(decodeUploadRequest(c.bytes, r, &error)) << c.label;
    EXPECT_FALSE(error.empty()) << c.label;
  }
  std::string many = "ferrovox-upload 1\nto default_0\n";
  // With <= the loop adds kHandOverMaxFiles + 1 lines, one file more than a request may hold.
  for (std::size_t i = 0; i <= kHandOverMaxFiles; ++i) many += "file /f\n";
  UploadRequest r;
  EXPECT_FALSE(decodeUploadRequest(many, r));
}

TEST(HandOverFormat, OpenedFilesGoThereAndBackAndOnlyWholeRequestsAreTaken) {
  const std::vector<std::u16string> files = {u"/tmp/a b.txt", u"/home/ю/отчёт\nмай.pdf", u"/x\\y"};
  const std::string bytes = encodeOpenRequest(files);
  EXPECT_EQ(bytes.substr(0, 16), "ferrovox-open 1\n");
  std::vector<std::u16string> back;
  ASSERT_TRUE(decodeOpenRequest(bytes, back));
  EXPECT_EQ(back, files);
  const std::string refused[] = {
      "",
      "ferrovox-open 1\n",                    // no file
      "ferrovox-open 1\nfile /a",             // cut short
      "ferrovox-open 2\nfile /a\n",           // another version
      "ferrovox-upload 1\nto x\nfile /a\n",   // an upload request is not an open request
      "ferrovox-open 1\nfile a.txt\n",        // relative
      "ferrovox-open 1\nfile /a\\q\n",       // unknown escape
      "ferrovox-open 1\nfile /a\nto b\n",     // unknown line
  };
  for (const std::string& r : refused) {
    std::string error;
    EXPECT_FALSE(decodeOpenRequest(r, back, &error)) << r;
    // back held three files from the decode above, so the first refusal shows that a failed decode
    // empties the list instead of leaving old names in it.
    EXPECT_TRUE(back.empty()) << r;
    EXPECT_FALSE(error.empty()) << r;
  }
}


// Resume requests use the same struct and functions as uploads. The resume flag selects the first
// line when encoding, and the first line sets the flag when decoding.
TEST(HandOverFormat, ResumeRequestsNameQueueEntriesOrNone) {
  UploadRequest some;
  some.resume = true;
  some.jobs = {2, 7};
  EXPECT_EQ(encodeUploadRequest(some), "ferrovox-resume 1\njob 2\njob 7\n");
  UploadRequest back;
  ASSERT_TRUE(decodeUploadRequest(encodeUploadRequest(some), back));
  EXPECT_TRUE(back.resume);
  EXPECT_EQ(back.jobs, some.jobs);
  EXPECT_TRUE(back.files.empty());

  UploadRequest all;
  all.resume = true;
  // No jobs is valid here, unlike an upload without files. back still holds jobs 2 and 7, so the
  // empty list also shows that they were cleared.
  ASSERT_TRUE(decodeUploadRequest(encodeUploadRequest(all), back));
  EXPECT_TRUE(back.resume);
  EXPECT_TRUE(back.jobs.empty());

  // Entry numbers start at 1, and the lines of an upload are not taken under the resume heading.
  for (const char* bad : {"ferrovox-resume 1\njob 0\n", "ferrovox-resume 1\njob x\n", "ferrovox-resume 1\njob -1\n",
                          "ferrovox-resume 1\nfile /a\n", "ferrovox-resume 1\nto default_0\n"}) {
    UploadRequest r;
    EXPECT_FALSE(decodeUploadRequest(bad, r)) << bad;
  }
}

TEST(HandOverFormat, ALongListGoesInPartsTheWindowTakesWhole) {
  UploadRequest many;
  many.destination = u"default_0";
  // Short names, about 50 KB in all: this list is split by the number of files.
  for (int i = 0; i < 4097; ++i) many.files.push_back(u"/f" + fromUtf8(std::to_string(i)));
  UploadRequest deep;
  deep.destination = u"Мой сервер";
  // The letter takes two bytes in UTF-8, so each name has 8002 to 8004 bytes and the list about
  // 2.4 MB. With just 300 files it is the size in bytes that splits it into three.
  for (int i = 0; i < 300; ++i) deep.files.push_back(u"/" + std::u16string(4000, u'д') + fromUtf8(std::to_string(i)));
  struct Case {
    const UploadRequest* request;
    std::size_t parts;
  };
  for (const Case& c : {Case{&many, 2}, Case{&deep, 3}}) {
    const std::vector<UploadRequest> parts = splitUploadRequest(*c.request);
    EXPECT_EQ(parts.size(), c.parts);
    std::vector<std::u16string> all;
    for (const UploadRequest& part : parts) {
      const std::string bytes = encodeUploadRequest(part);
      EXPECT_LE(bytes.size(), kHandOverMaxRequest);
      UploadRequest back;
      ASSERT_TRUE(decodeUploadRequest(bytes, back)) << "a part the window would refuse";
      EXPECT_EQ(back.destination, c.request->destination);
      all.insert(all.end(), back.files.begin(), back.files.end());
    }
    EXPECT_EQ(all, c.request->files) << "files lost or out of order";
  }
  UploadRequest few;
  few.destination = u"x";
  few.files = {u"/a", u"/b"};
  EXPECT_EQ(splitUploadRequest(few).size(), 1u);
}

TEST(HandOverFormat, ReplyLines) {
  struct Case {
    ReplyLine line;
    std::string text;
  };
  // The fields are kind, file, number and text, and the kind decides which are written: Progress
  // with file 1 and number 57 gives "progress 1 57", while End writes the number alone. Unused
  // fields are zero or empty here because all four are compared after decoding. The 3221225472 of
  // Size does not fit a signed 32-bit integer.
  const Case cases[] = {
      {{ReplyKind::Accepted, 0, 3, u""}, "accepted 3\n"},
      {{ReplyKind::Name, 2, 0, u"фото 1.jpg"}, "name 2 фото 1.jpg\n"},
      {{ReplyKind::Status, 2, 0, u"Выгрузка..."}, "status 2 Выгрузка...\n"},
      {{ReplyKind::Progress, 1, 57, u""}, "progress 1 57\n"},
      {{ReplyKind::Size, 1, 3221225472, u""}, "size 1 3221225472\n"},
      {{ReplyKind::Title, 1, 0, u"a.txt - 2K"}, "title 1 a.txt - 2K\n"},
      {{ReplyKind::Link, 1, 0, u"http://x.example/a.txt"}, "link 1 http://x.example/a.txt\n"},
      {{ReplyKind::Failed, 3, 0, u"Ошибка\n550 Quota exceeded"}, "failed 3 Ошибка\\n550 Quota exceeded\n"},
      {{ReplyKind::Unsaved, 2, 0, u"/home/ю/uploads.xml"}, "unsaved 2 /home/ю/uploads.xml\n"},
      {{ReplyKind::Error, 0, 0, u"unknown destination"}, "error unknown destination\n"},
      {{ReplyKind::End, 0, 1, u""}, "end 1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeReplyLine(c.line), c.text);
    ReplyLine back;
    // The encoder ends the line with a newline, but the decoder takes the line without it, so the
    // last byte is cut off.
    ASSERT_TRUE(decodeReplyLine(std::string_view(c.text).substr(0, c.text.size() - 1), back)) << c.text;
    EXPECT_EQ(back.kind, c.line.kind);
    EXPECT_EQ(back.file, c.line.file);
    EXPECT_EQ(back.number, c.line.number);
    EXPECT_EQ(back.text, c.line.text);
  }
  // File numbers start at 1 and have an upper limit below 99999, and nothing may follow a number.
  // The last value would fit a signed 64-bit integer and is refused all the same.
  for (const char* bad : {"", "end", "end x", "status 0 a", "progress 1 5x", "link one http://x", "size 1",
                          "shout 1 hello", "failed 99999 x", "end 1234567890123456789"}) {
    ReplyLine back;
    EXPECT_FALSE(decodeReplyLine(bad, back)) << bad;
  }
}

}  // namespace
}  // namespace fv
