// Parsers and helpers of the upload engine: FTP replies, passive-mode
// replies, the web host's settings and file codes, the text helpers, the
// resolver's override table, the event queue and the waits between retries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>


#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "net/FtpClient.h"
#include "net/FtpReply.h"
#include "net/Resolver.h"
#include "net/Socket.h"
#include "text/Text.h"
#include "upload/FtpConnections.h"
#include "upload/UploadEventQueue.h"
#include "upload/UploadRetry.h"
#include "upload/UploadText.h"
#include "upload/UploadWorkers.h"
#include "upload/WebUploader.h"
#include "upload/WindowedFile.h"
#include "tests/TempDir.h"

namespace fv {
namespace {

// Feeds the bytes in pieces of `step` bytes and collects the replies.
struct Parsed {
  std::vector<FtpReply> replies;
  // State from the last call to next(): NeedMore when the input ran out cleanly, otherwise the
  // error that ended parsing.
  FtpReplyParser::State last;
};

// Feeds the parser piece by piece and empties it after each push, since one piece may complete
// several replies. The first state that is neither Complete nor NeedMore ends the run and stays in
// last. A step of 0 would never advance; empty input leaves NeedMore and no replies.
Parsed parseAll(const std::string& bytes, std::size_t step) {
  FtpReplyParser parser;
  Parsed out{{}, FtpReplyParser::State::NeedMore};
  for (std::size_t i = 0; i < bytes.size(); i += step) {
    parser.push(bytes.data() + i, std::min(step, bytes.size() - i));
    for (;;) {
      out.last = parser.next();
      if (out.last != FtpReplyParser::State::Complete) break;
      out.replies.push_back(parser.reply());
    }
    if (out.last != FtpReplyParser::State::NeedMore) break;
  }
  return out;
}

TEST(FtpReplyParser, RepliesWhateverThePieces) {
  const std::string stream =
      "220 hello\r\n"
      "230-Welcome\r\n  line two\r\n230 x not the end\r\n230 done\r\n"
      "150 go\n"
      "226\r\n";
  // Small steps split codes, CR LF pairs and continuation lines between pushes; a step of 1000
  // hands over the whole stream at once. The seven lines must give the same five replies each
  // time.
  for (std::size_t step : {1u, 2u, 3u, 7u, 1000u}) {
    const Parsed p = parseAll(stream, step);
    ASSERT_EQ(p.replies.size(), 5u) << step;
    EXPECT_EQ(p.replies[0].code, 220);
    EXPECT_EQ(p.replies[0].text, "hello");
    EXPECT_EQ(p.replies[1].code, 230);
    // "230 x not the end" ends the reply: it is the first line with the code
    // and a space.
    EXPECT_EQ(p.replies[1].text, "Welcome\n  line two\nx not the end");
    // The multi-line reply has already been closed by the line before, so this 230 counts as a
    // separate reply.
    EXPECT_EQ(p.replies[2].text, "done");
    EXPECT_EQ(p.replies[3].code, 150);
    // This line ended in a bare LF, which is accepted like CR LF.
    EXPECT_EQ(p.replies[3].text, "go");
    EXPECT_EQ(p.replies[4].code, 226);
    // A code with nothing after it is a complete reply with empty text.
    EXPECT_EQ(p.replies[4].text, "");
    EXPECT_EQ(p.last, FtpReplyParser::State::NeedMore);
  }
}

TEST(FtpReplyParser, OutsideInputIsBounded) {
  struct Case {
    std::string bytes;
    FtpReplyParser::State want;
  };
  // A reply line needs three digits with a first digit in range, then a space, a hyphen or the
  // line end: 600, "22 " and "220x" each break one of these. An overlong line is TooLong whether
  // or not its end ever arrives, so a peer can't make the parser buffer without limit. A reply
  // that is merely unfinished and still short stays NeedMore.
  const Case cases[] = {
      {"hello there\r\n", FtpReplyParser::State::Malformed},
      {"\x01\x02\xff garbage\n", FtpReplyParser::State::Malformed},
      {"600 no such class\r\n", FtpReplyParser::State::Malformed},
      {"22 short\r\n", FtpReplyParser::State::Malformed},
      {"220x\r\n", FtpReplyParser::State::Malformed},
      {"220 " + std::string(kFtpMaxLine + 10, 'a'), FtpReplyParser::State::TooLong},
      {"220 " + std::string(kFtpMaxLine + 10, 'a') + "\r\n", FtpReplyParser::State::TooLong},
      {"220-endless\r\n" + [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "220-more of the same\r\n";
         return s;
       }(),
       FtpReplyParser::State::TooLong},
      {"220-never ends\r\nbut stays short\r\n", FtpReplyParser::State::NeedMore},
  };
  for (const Case& c : cases) {
    const Parsed p = parseAll(c.bytes, 13);
    EXPECT_TRUE(p.replies.empty());
    EXPECT_EQ(p.last, c.want) << c.bytes.substr(0, 30);
  }
}

TEST(FtpReplyReader, TimesOutAndReportsTheSource) {
  std::string input = "220-a\r\n";
  // The source hands out at most cap bytes and removes them from input, then times out once input
  // is empty. It captures input by reference, so assigning new text below feeds the same reader.
  FtpReplyReader reader([&](char* buf, std::size_t cap, std::size_t* got, int) {
    if (input.empty()) return NetResult::TimedOut;
    *got = std::min(cap, input.size());
    std::memcpy(buf, input.data(), *got);
    input.erase(0, *got);
    return NetResult::Ok;
  });
  FtpReply reply;
  // The hyphen after 220 opens a multi-line reply, and the source runs dry before its last line
  // comes.
  EXPECT_EQ(reader.read(&reply, 100), FtpReadResult::TimedOut);
  input = "220 b\r\n";
  // The timeout did not discard the first line: the second read only receives "220 b", yet the
  // reply holds both lines.
  EXPECT_EQ(reader.read(&reply, 100), FtpReadResult::Ok);
  EXPECT_EQ(reply.text, "a\nb");
  FtpReplyReader closed([](char*, std::size_t, std::size_t*, int) { return NetResult::Closed; });
  EXPECT_EQ(closed.read(&reply, 100), FtpReadResult::Closed);
}

// Both parsers return the port, or -1 when the reply can't be used. For EPSV the delimiter may be
// another character than the bar, but it must come three times before the number and the closing
// parenthesis must be there. Ports 0 and 70000 fall outside the valid range.
TEST(FtpPassive, PortsOfEpsvAndPasvReplies) {
  const std::pair<std::string, int> epsv[] = {
      {"Entering Extended Passive Mode (|||6446|)", 6446}, {"ok (!!!21!)", 21},
      {"Entering Extended Passive Mode (|||0|)", -1},      {"(|||70000|)", -1},
      {"(||6446|)", -1},                                   {"(|||6446", -1},
      {"no parentheses", -1},                              {"(", -1},
  };
  for (const auto& [text, port] : epsv) EXPECT_EQ(parseEpsvPort(text), port) << text;
  // The last two numbers are the high and low byte of the port: 78 * 256 + 40 = 20008. Parentheses
  // are optional, but there must be six numbers, each must fit a byte (300 does not), and the port
  // must not be 0.
  const std::pair<std::string, int> pasv[] = {
      {"Entering Passive Mode (127,0,0,1,78,40)", 20008}, {"Entering Passive Mode 10,0,0,1,0,21", 21},
      {"=127,0,0,1,300,1", -1},                           {"(1,2,3,4,5)", -1},
      {"(1,2,3,4,0,0)", -1},                              {"", -1},
  };
  for (const auto& [text, port] : pasv) EXPECT_EQ(parsePasvPort(text), port) << text;
}

TEST(FtpFeatures, FeatListsAreReadLineByLine) {
  struct Case {
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"Features:\n UTF8\n SIZE\nEnd", true},
      {"Extensions supported:\n MDTM\n utf8\n REST STREAM\nEND", true},
      {"Features:\n LANG EN*;RU\n UTF8 \nEnd", true},
      {"Features:\n UTF-8\n UTF88\n MLST size*;UTF8\nEnd", false},
      {"Features: UTF8 is not here\nEnd", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(featureListed(c.text, "UTF8"), c.utf8) << c.text;
}

TEST(FtpClient, CommandsWithLineBreaksAreNeverSent) {
  EXPECT_TRUE(hasLineBreakOrNul("a\rb"));
  EXPECT_TRUE(hasLineBreakOrNul("a\nb"));
  EXPECT_TRUE(hasLineBreakOrNul(std::string("a\0b", 3)));
  EXPECT_FALSE(hasLineBreakOrNul("plain name.jpg"));
  StopSignal stop;
  FtpClient client(&stop, ServerTimeouts{});
  EXPECT_EQ(client.connect("host\r\nUSER x", 21), FtpStatus::Invalid);
  EXPECT_EQ(client.login("u\n", "p"), FtpStatus::Invalid);
  EXPECT_EQ(client.openStore("a\rb"), FtpStatus::Invalid);
}

TEST(WebReplies, SettingsParsing) {
  struct Case {
    std::string reply;
    std::string label;
    std::int64_t max;
  };
  // The body starts after the blank line and must hold a label followed by a bar; without either,
  // or with a label such as "b3-1", both values fall back to a0 and 31457280 (30 MiB). With a good
  // label, a missing size gives 0, digits are read up to the first other character ("12abc" gives
  // 12), and 1024 nines saturate at INT64_MAX instead of wrapping.
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nb3|52428800|", "b3", 52428800},
      {"HTTP/1.0 200 OK\r\n\r\nb3|52428800", "b3", 52428800},
      {"HTTP/1.0 200 OK\r\n\r\nb3||", "b3", 0},
      {"HTTP/1.0 200 OK\r\n\r\nb3|", "b3", 0},
      {"HTTP/1.0 200 OK\r\nb3|52428800|", "a0", 31457280},
      {"HTTP/1.0 200 OK\r\n\r\nb3-1|", "a0", 31457280},
      {"HTTP/1.0 200 OK\r\n\r\nb3", "a0", 31457280},
      {"\r\n\r\nb\r|100|", "a0", 31457280},  // a label byte that cannot be in a host name
      {"\r\n\r\nb3|" + std::string(1024, '9'), "b3", INT64_MAX},
      // A host that takes files over 2 GiB says so in full.
      {"\r\n\r\nb3|5368709120|", "b3", 5368709120},
      {"\r\n\r\nb3|12abc|", "b3", 12},
      {"", "a0", 31457280},
  };
  for (const Case& c : cases) {
    const WebSettings s = parseWebSettings(c.reply);
    EXPECT_EQ(s.label, c.label) << c.reply;
    EXPECT_EQ(s.maxSize, c.max) << c.reply;
  }
}

TEST(WebReplies, FileCodes) {
  EXPECT_EQ(webFileCode(u"x<!--[4711]-->"), u"4711");
  EXPECT_EQ(webFileCode(u"x<!--[4711"), u"4711");
  EXPECT_EQ(webFileCode(u"<!--[" + std::u16string(60, u'5')), std::u16string(43, u'5'));
  EXPECT_EQ(webFileCode(u"<!--[]"), u"");
  EXPECT_EQ(webFileCode(u"no marker ]"), u"");
  EXPECT_EQ(webOutcome(u"4711", u"http://t/").text, u"http://t/4711");
  EXPECT_EQ(webOutcome(u"4711", u"http://t/").code, 7);
  EXPECT_EQ(webOutcome(u"-3", u"").text, u"Слишком большой размер файла");
  EXPECT_EQ(webOutcome(u"0", u"").text, u"error: Неизвестный ответ...");
  EXPECT_EQ(webOutcome(u"0abc", u"").text, u"error: Неизвестный ответ...");
  EXPECT_EQ(webOutcome(u"007", u"http://t/").text, u"http://t/007");
  for (const char16_t* code : {u"<script>", u"\u202E4711", u"abc", u"_1", u"~"}) {
    EXPECT_EQ(webOutcome(code, u"http://t/").text, u"нет ответа после выгрузки.") << toUtf8(code);
    EXPECT_EQ(webOutcome(code, u"http://t/").code, 5);
  }
}

TEST(WebRequest, FileNameAndBoundary) {
  // Only the part after the last slash is used, in UTF-8, with spaces and Cyrillic letters
  // unchanged. A quote, CR or LF is percent-encoded, because raw it would end the quoted file name
  // or the header line in the form data.
  EXPECT_EQ(webFileName(u"/home/a/Фото 1.jpg"), "Фото 1.jpg");
  EXPECT_EQ(webFileName(u"/x/a\"b\r\n.jpg"), "a%22b%0D%0A.jpg");
  EXPECT_EQ(webFileName(u"plain"), "plain");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string b = webBoundary();
    // 21 hyphens and 10 hexadecimal digits make 31 characters.
    ASSERT_EQ(b.size(), 31u);
    EXPECT_EQ(b.substr(0, 21), std::string(21, '-'));
    EXPECT_EQ(b.find_first_not_of("0123456789abcdef", 21), std::string::npos);
    seen.insert(b);
  }
  // Boundaries are drawn at random, so the check tolerates a few repeats among the 50 while still
  // catching a constant or rarely changing value.
  EXPECT_GT(seen.size(), 45u);
}

TEST(UploadText, Helpers) {
  // A slash at the very end does not separate a name: "/dir/" gives "dir/", not an empty string,
  // and "/" stays as it is.
  const std::pair<std::u16string, std::u16string> names[] = {
      {u"/home/a/b.jpg", u"b.jpg"}, {u"b.jpg", u"b.jpg"}, {u"/", u"/"},
      {u"/dir/", u"dir/"},          {u"", u""},           {u"/x", u"x"},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(fileNameOf(path), name) << toUtf8(path);
  // Here the closing slash is dropped, but only if another slash comes before the name; "Photos/"
  // has none and is returned unchanged.
  const std::pair<std::u16string, std::u16string> folders[] = {
      {u"/home/anna/My Photos/", u"My Photos"}, {u"/home/", u"home"}, {u"/", u"/"}, {u"Photos/", u"Photos/"},
  };
  for (const auto& [path, name] : folders) EXPECT_EQ(lastFolderNameOf(path), name) << toUtf8(path);
  // A text over the limit is cut to one character less than the limit, so 120 characters at limit
  // 100 leave 99. Shorter texts pass through unchanged.
  EXPECT_EQ(cutText(std::u16string(120, u'x'), 100), std::u16string(99, u'x'));
  EXPECT_EQ(cutText(u"short", 100), u"short");
  EXPECT_EQ(cutText(u"", 100), u"");
}

// A server's reply as it is shown and logged: the password masked wherever
// and however the server echoes it, control and direction characters made
// spaces.
TEST(UploadText, ServerRepliesMaskThePasswordWhateverItsCase) {
  struct Case {
    int code;
    std::string text, secret;
    std::u16string line;
  };
  const Case cases[] = {
      {530, "Login hunter2 refused", "hunter2", u"530 Login **** refused"},
      {530, "LOGIN HUNTER2 REFUSED", "hunter2", u"530 LOGIN **** REFUSED"},
      {530, "pass HuNtEr2, hunter2", "Hunter2", u"530 pass ****, ****"},
      {530, "ПАРОЛЬ СЕКРЕТ-Ё неверен", "секрет-ё", u"530 ПАРОЛЬ **** неверен"},
      {530, "x\tHUNTER2\r\ny", "hunter2", u"530 x ****  y"},
      {550, "no such file", "", u"550 no such file"},
      {0, "anything", "x", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(serverReplyLine(c.code, c.text, c.secret), c.line) << c.text;
  EXPECT_EQ(peerLine("HTTP/1.0 403 \xE2\x80\xAEHUNTER2", "hunter2"), u"HTTP/1.0 403  ****");
}

TEST(Resolver, OverridesAndNumericAddresses) {
  ResolveOverride o;
  // Spaces around the name and the address are trimmed, and the brackets of an IPv6 address are
  // removed. An empty name or an address that isn't numeric is rejected.
  EXPECT_TRUE(parseResolveOverride(" tessarin.example = 127.0.0.1 ", &o));
  EXPECT_EQ(o.name, "tessarin.example");
  EXPECT_EQ(o.address, "127.0.0.1");
  EXPECT_TRUE(parseResolveOverride("v6.example=[::1]", &o));
  EXPECT_EQ(o.address, "::1");
  EXPECT_FALSE(parseResolveOverride("no-equals", &o));
  EXPECT_FALSE(parseResolveOverride("=127.0.0.1", &o));
  EXPECT_FALSE(parseResolveOverride("x=not-an-address", &o));

  // The override table is shared by later resolveHost calls, so the test empties it at the end.
  // Names match without regard to case, and a leading "*." covers the names below that domain.
  setResolveOverrides({{"Exact.Example", "127.0.0.5"}, {"*.wild.example", "127.0.0.6"}});
  std::vector<SocketAddress> out;
  ASSERT_EQ(resolveHost("exact.example", 21, 1000, nullptr, &out), NetResult::Ok);
  EXPECT_EQ(out.at(0).hostText(), "127.0.0.5");
  EXPECT_EQ(out.at(0).port(), 21);
  ASSERT_EQ(resolveHost("a0.wild.example", 80, 1000, nullptr, &out), NetResult::Ok);
  EXPECT_EQ(out.at(0).hostText(), "127.0.0.6");
  // The wildcard has to match at the end of a name, so this one is not covered. It goes to a real
  // lookup, which fails because the .invalid domain is reserved.
  EXPECT_EQ(resolveHost("wild.example.invalid", 80, 5000, nullptr, &out), NetResult::Failed);
  ASSERT_EQ(resolveHost("127.0.0.9", 80, 1000, nullptr, &out), NetResult::Ok);
  EXPECT_EQ(out.at(0).hostText(), "127.0.0.9");
  ASSERT_EQ(resolveHost("localhost", 80, 5000, nullptr, &out), NetResult::Ok);
  StopSignal stop;
  stop.raise();
  // The signal is raised before the call, so the result must be Stopped and not the Failed that a
  // lookup of this name would give.
  EXPECT_EQ(resolveHost("stopped.invalid", 80, 5000, &stop, &out), NetResult::Stopped);
  setResolveOverrides({});
}

TEST(UploadEventQueue, OrderCopiesAndStoppedIdentities) {
  UploadEventQueue queue;
  int wakes = 0;
  queue.setWakeCallback([&] { ++wakes; });
  UploadEventSink sink = queue.sink();
  std::u16string buffer = u"first";
  // The values are identity, code, text and number, in that order.
  sink(UploadEvent{1, 1, buffer, 0});
  buffer = u"reused";  // the worker reuses its buffer: the event kept its copy
  sink(UploadEvent{2, 2, {}, 50});
  sink(UploadEvent{1, 2, {}, 10});
  // Stopping identity 2 removes its waiting progress event and also blocks the "late" one pushed
  // next, so only the two events of identity 1 reach the drain.
  queue.markStopped(2);
  sink(UploadEvent{2, 7, u"late", 0});
  // One wake until the queue is drained, however many events come.
  EXPECT_EQ(wakes, 1);
  std::vector<std::pair<std::uintptr_t, std::u16string>> seen;
  queue.drain([&](const UploadEvent& e) { seen.push_back({e.identity, e.code == 1 ? e.text : u"#"}); });
  EXPECT_EQ(seen, (std::vector<std::pair<std::uintptr_t, std::u16string>>{{1, u"first"}, {1, u"#"}}));
  sink(UploadEvent{1, 1, u"again", 0});
  // The drain emptied the queue, so the next push has to wake the UI again.
  EXPECT_EQ(wakes, 2);
  // Five events were sent, but the late one of the stopped identity was refused at the push and
  // not counted. The one removed while waiting still counts.
  EXPECT_EQ(queue.pushed(), 4u);

  // A handler that stops an identity skips that identity's later events of
  // the same drain.
  sink(UploadEvent{3, 7, u"link", 0});
  sink(UploadEvent{1, 7, u"link", 0});
  seen.clear();
  queue.drain([&](const UploadEvent& e) {
    seen.push_back({e.identity, e.code == 1 ? e.text : u"#"});
    if (e.identity == 1) queue.markStopped(3);
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::uintptr_t, std::u16string>>{{1, u"again"}, {1, u"#"}}));

  // A handler whose nested loop drains again (a message box): the nested
  // drain first handles what the outer one took, so each worker's order
  // holds across both.
  sink(UploadEvent{4, 6, u"refused", 0});
  sink(UploadEvent{5, 1, u"x", 0});
  sink(UploadEvent{5, 2, {}, 50});
  std::vector<std::pair<std::uintptr_t, std::int64_t>> order;
  // The handler is a std::function so that it can pass itself to the nested drain. For progress
  // events it records the number instead of the code, which tells 50 and 60 apart.
  std::function<void(const UploadEvent&)> handler = [&](const UploadEvent& e) {
    order.push_back({e.identity, e.code == 2 ? e.number : e.code});
    if (e.code == 6) {
      sink(UploadEvent{5, 1, u"y", 0});
      sink(UploadEvent{5, 2, {}, 60});
      sink(UploadEvent{5, 7, u"link", 0});
      queue.drain(handler);
    }
  };
  // The outer drain counts only the event it handled itself. The nested one handles the two events
  // the outer had already taken, then the three pushed inside the handler. The new status "y"
  // can't replace "x", because "x" had already left the queue.
  EXPECT_EQ(queue.drain(handler), 1u);
  EXPECT_EQ(order, (std::vector<std::pair<std::uintptr_t, std::int64_t>>{
                       {4, 6}, {5, 1}, {5, 50}, {5, 1}, {5, 60}, {5, 7}}));
}

// What the UI gets to handle, for sequences of pushes with drains between
// them: per job, waiting status, progress and offset events are replaced by
// newer ones until another kind of event of the job comes; that event and
// everything after it keep their order.
TEST(UploadEventQueue, NewerStateReplacesWaitingStateEventsThatMatterStay) {
  using E = UploadEvent;
  const E drainHere{0, -1, {}, 0};
  auto chunks = [](std::uintptr_t id, int n) {
    std::vector<E> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(E{id, 1, u"Выгружено " + fromUtf8(std::to_string(i * 4096)) + u" байт", 0});
      out.push_back(E{id, 2, {}, i});
      out.push_back(E{id, 3, {}, i * 4096});
    }
    return out;
  };
  auto cat = [](std::initializer_list<std::vector<E>> parts) {
    std::vector<E> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    std::vector<E> pushes;
    std::vector<E> handled;
  };
  const std::vector<Case> cases = {
      {"a whole upload while the UI is busy",
       cat({{E{1, 0, {}, 0}, E{1, 1, u"Выгрузка...", 0}}, chunks(1, 50),
            {E{1, 1, u"Завершение...", 0}, E{1, 1, u"Выгружено 204900 байт", 0}, E{1, 2, {}, 100},
             E{1, 3, {}, 204900}, E{1, 7, u"http://x/a", 0}}}),
       // "Завершение..." is a step the window holds in view: it stays, in
       // its place, and the state before and after it is replaced apart.
       {E{1, 0, {}, 0}, E{1, 1, u"Выгружено 200704 байт", 0}, E{1, 2, {}, 49}, E{1, 3, {}, 200704},
        E{1, 1, u"Завершение...", 0}, E{1, 1, u"Выгружено 204900 байт", 0}, E{1, 2, {}, 100},
        E{1, 3, {}, 204900}, E{1, 7, u"http://x/a", 0}}},
      {"every held step reaches the window",
       {E{1, 1, u"Файл изменился! Новая загрузка...", 0}, E{1, 1, u"Проверка соединения...", 0},
        E{1, 1, u"Открытие соединения...", 0}, E{1, 1, u"Подключение к серверу...", 0}},
       {E{1, 1, u"Файл изменился! Новая загрузка...", 0}, E{1, 1, u"Проверка соединения...", 0},
        E{1, 1, u"Подключение к серверу...", 0}}},
      {"nothing crosses a failure or a second start",
       {E{1, 1, u"a", 0}, E{1, 2, {}, 10}, E{1, 5, u"fail", 0}, E{1, 1, u"b", 0}, E{1, 0, {}, 0}, E{1, 1, u"c", 0},
        E{1, 1, u"d", 0}},
       {E{1, 1, u"a", 0}, E{1, 2, {}, 10}, E{1, 5, u"fail", 0}, E{1, 1, u"b", 0}, E{1, 0, {}, 0},
        E{1, 1, u"d", 0}}},
      {"jobs replace only their own events",
       {E{1, 1, u"a", 0}, E{2, 1, u"x", 0}, E{1, 1, u"b", 0}, E{2, 2, {}, 5}, E{1, 7, u"link", 0},
        E{2, 2, {}, 6}},
       {E{1, 1, u"b", 0}, E{2, 1, u"x", 0}, E{2, 2, {}, 6}, E{1, 7, u"link", 0}}},
      {"an event already handled is not replaced",
       {E{1, 1, u"a", 0}, drainHere, E{1, 1, u"b", 0}, E{1, 1, u"c", 0}, E{1, 6, u"refused", 0}},
       {E{1, 1, u"a", 0}, E{1, 1, u"c", 0}, E{1, 6, u"refused", 0}}},
      {"a stopped job's events go, the others' runs stay open",
       {E{1, 1, u"a", 0}, E{2, 1, u"x", 0}, E{2, 2, {}, 1}, E{1, 2, {}, 1}, E{3, 0, {}, 0}, E{3, 1, u"s", 0},
        E{3, 100, {}, 0}, E{1, 1, u"b", 0}, E{2, 2, {}, 2}},
       {E{1, 1, u"b", 0}, E{2, 1, u"x", 0}, E{2, 2, {}, 2}, E{1, 2, {}, 1}}},
  };
  for (const Case& c : cases) {
    UploadEventQueue queue;
    std::vector<E> handled;
    auto drain = [&] { queue.drain([&](const E& e) { handled.push_back(e); }); };
    for (const E& e : c.pushes) {
      if (e.code == -1) drain();
      else if (e.code == 100) queue.markStopped(e.identity);  // the job is stopped here
      else queue.push(e);
    }
    drain();
    ASSERT_EQ(handled.size(), c.handled.size()) << c.name;
    for (std::size_t i = 0; i < handled.size(); ++i) {
      EXPECT_EQ(handled[i].identity, c.handled[i].identity) << c.name << " #" << i;
      EXPECT_EQ(handled[i].code, c.handled[i].code) << c.name << " #" << i;
      EXPECT_EQ(handled[i].text, c.handled[i].text) << c.name << " #" << i;
      EXPECT_EQ(handled[i].number, c.handled[i].number) << c.name << " #" << i;
    }
  }

  // A log (the command line) gets every event of the first case, in order.
  UploadEventQueue log(UploadEventQueue::Delivery::Every);
  for (const E& e : cases[0].pushes) log.push(e);
  std::vector<E> all;
  log.drain([&](const E& e) { all.push_back(e); });
  ASSERT_EQ(all.size(), cases[0].pushes.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].code, cases[0].pushes[i].code) << i;
    EXPECT_EQ(all[i].text, cases[0].pushes[i].text) << i;
    EXPECT_EQ(all[i].number, cases[0].pushes[i].number) << i;
  }
}

// Several workers flood the queue with a chunk's three events at a time
// while the UI thread drains now and then: the queue never holds more than a
// few events per worker, every worker's final event arrives once and last,
// and what each worker's events say only moves forward.
TEST(UploadEventQueue, BoundedUnderAFloodFromSeveralThreads) {
  constexpr int kWorkers = 4;
  constexpr int kChunks = 40000;
  UploadEventQueue queue;
  std::atomic<int> wakes{0};
  queue.setWakeCallback([&] { ++wakes; });
  // Highest queue size that any worker saw right after its own pushes.
  std::atomic<std::size_t> largest{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 1; w <= kWorkers; ++w)
    workers.emplace_back([&, w] {
      const auto id = static_cast<std::uintptr_t>(w);
      UploadEvent e{id, 0, {}, 0};
      queue.push(e);
      for (int i = 0; i < kChunks; ++i) {
        e.code = 1;
        e.text = u"Выгружено " + fromUtf8(std::to_string(i)) + u" байт";
        queue.push(e);
        // The same event object is reused for all kinds, so the status text must not travel along
        // with the progress and offset events.
        e.text.clear();
        e.code = 2;
        // Integer division gives 0 to 99, and 400 chunks in a row share a value, so progress may
        // repeat while the offset rises at each chunk. The largest product, 3,999,900, fits an
        // int.
        e.number = i * 100 / kChunks;
        queue.push(e);
        e.code = 3;
        e.number = i;
        queue.push(e);
        std::size_t now = queue.size();
        std::size_t seen = largest.load();
        // Raises the maximum without a lock. A failed exchange reloads seen with the current
        // value, so the loop ends once this thread's value is stored or another thread has stored
        // one at least as large.
        while (now > seen && !largest.compare_exchange_weak(seen, now)) {
        }
      }
      queue.push(UploadEvent{id, 7, u"link", 0});
      // Counted only after the final event is in the queue, so once all workers are counted, one
      // more drain is enough to get the rest.
      ++finished;
    });
  struct Seen {
    std::int64_t progress = -1, offset = -1;
    int finals = 0;
    bool afterFinal = false;
    std::size_t handled = 0;
  };
  // Worker identities start at 1, so slot 0 stays unused. The slots need no lock because only the
  // draining thread touches them.
  std::vector<Seen> seen(kWorkers + 1);
  auto handle = [&](const UploadEvent& e) {
    Seen& s = seen.at(e.identity);
    ++s.handled;
    if (s.finals > 0) s.afterFinal = true;
    if (e.code == 2) {
      EXPECT_GE(e.number, s.progress);
      s.progress = e.number;
    }
    if (e.code == 3) {
      // Strictly greater: the same offset arriving twice, or an older one after a newer, would
      // fail here.
      EXPECT_GT(e.number, s.offset);
      s.offset = e.number;
    }
    if (e.code == 7) ++s.finals;
  };
  while (finished.load() < kWorkers) {
    queue.drain(handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& t : workers) t.join();
  // Picks up what was pushed between the last drain in the loop and the end of the workers.
  queue.drain(handle);
  EXPECT_EQ(queue.size(), 0u);
  // Each worker pushes a start, 40,000 chunks of three and a final event, 120,002 in all, which
  // makes 480,008 for four. Replaced events count as pushed.
  EXPECT_EQ(queue.pushed(), static_cast<std::uint64_t>(kWorkers) * (3 * kChunks + 2));
  // Per worker: its start, one open run of three, its final event.
  EXPECT_LE(largest.load(), static_cast<std::size_t>(kWorkers) * 5);
  EXPECT_GE(wakes.load(), 1);
  std::size_t handled = 0;
  for (int w = 1; w <= kWorkers; ++w) {
    EXPECT_EQ(seen[w].finals, 1) << w;
    EXPECT_FALSE(seen[w].afterFinal) << w;
    EXPECT_EQ(seen[w].offset, kChunks - 1) << w;  // the newest state reached the UI before the end
    handled += seen[w].handled;
  }
  // Fewer handled than pushed proves that waiting events really were replaced during the flood.
  EXPECT_LT(handled, static_cast<std::size_t>(queue.pushed()));
}

}  // namespace
}  // namespace fv

namespace fv {
namespace {

// A server in a thread that sends the given bytes after accepting, then
// keeps the connection open until the test ends.
struct ScriptedServer {
  // Binds to a loopback port chosen by the system, since the port is left at 0, and reads it back
  // with getsockname. The socket is listening before the thread starts, so a client may connect as
  // soon as the constructor returns. The thread takes its own copy of bytes, as the parameter is
  // gone by then, and serves a single connection.
  explicit ScriptedServer(std::string bytes, bool repeat = false) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 2);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this, bytes, repeat] {
      const int c = ::accept(fd, nullptr, nullptr);
      // Accept fails when the destructor shuts the listening socket down before a client has come.
      if (c < 0) return;
      do {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test program.
        if (::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) <= 0) break;
      } while (repeat && !done);
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::close(c);
    });
  }
  ~ScriptedServer() {
    // The flag must be set before the join, because the thread otherwise keeps its connection open
    // forever. The shutdown releases a thread still waiting in accept, and the descriptor is
    // closed only after the join, when nothing uses it any more.
    done = true;
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
  int fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> done{false};
  std::thread thread;
};

TEST(FtpClient, HostileGreetingsEndInTime) {
  struct Case {
    std::string bytes;
    bool repeat;
    FtpStatus want;
  };
  const Case cases[] = {
      {"120 wait\r\n", true, FtpStatus::TimedOut},
      {std::string(100000, 'x'), false, FtpStatus::Failed},
      {"220-" + std::string(1000, '-') + "\r\n", true, FtpStatus::Failed},
      {"\x16\x03\x01\x02 binary\r\n", false, FtpStatus::Failed},
      {"\x16\x03\x01\x02 no line end", false, FtpStatus::TimedOut},
      {"220-half a greeting\r\n", false, FtpStatus::TimedOut},
      {"530 go away\r\n", false, FtpStatus::Refused},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.bytes, c.repeat);
    ServerTimeouts t;
    t.replyMs = 300;
    StopSignal stop;
    FtpClient client(&stop, t);
    const std::int64_t start = monotonicMs();
    EXPECT_EQ(client.connect("127.0.0.1", server.port), c.want) << c.bytes.substr(0, 20);
    EXPECT_LT(monotonicMs() - start, 3000);
  }
}

TEST(UploadRetry, WaitsDoubleUpToTheCapLessJitter) {
  struct Case {
    std::int32_t base;
    std::int32_t attempt;
    double jitter;
    std::int64_t ms;
  };
  // The delay is base * 2^(attempt - 1) seconds, capped at 60,000 ms, and then reduced by up to 15
  // percent according to the jitter. Base 2, attempt 3, jitter 0.5 gives 8000 - 600 = 7400.
  // Attempt 6 would be 64,000, is capped first and becomes 51,000 at full jitter. Jitter is
  // clamped to 0 to 1, attempt 0 counts as 1, and a base of 0 or less means no wait. Attempt 40
  // and the largest base must reach the cap without overflowing.
  const Case cases[] = {
      {2, 1, 0.0, 2000},   {2, 2, 0.0, 4000},  {2, 3, 0.0, 8000},      {2, 5, 0.0, 32000},
      {2, 6, 0.0, 60000},  {2, 40, 0.0, 60000}, {2, 1, 1.0, 1700},     {2, 3, 0.5, 7400},
      {2, 6, 1.0, 51000},  {90, 1, 0.0, 60000}, {1, 1, 0.0, 1000},     {0, 3, 0.0, 0},
      {-4, 1, 0.5, 0},     {2, 0, 0.0, 2000},   {2147483647, 9, 0.0, 60000},
      {2, 1, 7.0, 1700},   {2, 1, -1.0, 2000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(retryDelayMs(c.base, c.attempt, c.jitter), c.ms) << c.base << " " << c.attempt << " " << c.jitter;
  // Drawn jitter stays within its band, and differs between draws.
  UploadRetry retry;
  std::set<std::int64_t> seen;
  for (int i = 0; i < 200; ++i) {
    // Base 4 at attempt 2 is 8000 ms, and 15 percent of that is 1200, hence the lower bound of
    // 6800.
    const std::int64_t ms = retry.nextDelayMs(4, 2);
    EXPECT_GE(ms, 6800);
    EXPECT_LE(ms, 8000);
    seen.insert(ms);
  }
  EXPECT_GT(seen.size(), 20u);
}

TEST(UploadRetry, CountdownTextsAndSeconds) {
  EXPECT_EQ(retryStatusText(4), u"Нет связи - повтор через 4 с...");
  EXPECT_EQ(retryStatusText(60), u"Нет связи - повтор через 60 с...");
  // Seconds are rounded up, so the countdown shows 0 only when no time is left: 1001 ms reads as
  // 2, 999 ms as 1, and a negative rest as 0.
  const std::pair<std::int64_t, std::int64_t> seconds[] = {{0, 0}, {-5, 0}, {1, 1}, {999, 1}, {1000, 1},
                                                           {1001, 2}, {59999, 60}};
  for (const auto& [ms, s] : seconds) EXPECT_EQ(retrySecondsLeft(ms), s) << ms;
}

// The wait counts down in whole seconds and then says the next try is due;
// raised during the wait, it says nothing more. A wait of 0 is due at once.
TEST(UploadRetry, WaitWorkerCountsDownAndStops) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int, std::u16string>> events;
  };
  // The returned sink refers to seen, which must outlive the wait. It locks because the last block
  // runs the wait on another thread.
  auto collect = [](Seen& seen) {
    return [&seen](const UploadEvent& e) {
      EXPECT_EQ(e.identity, 5u);
      std::lock_guard<std::mutex> lock(seen.mutex);
      seen.events.emplace_back(e.code, e.text);
    };
  };
  {
    Seen seen;
    StopSignal stop;
    const std::int64_t start = monotonicMs();
    // 1600 ms shows as 2 seconds, changes to 1 when 1000 ms are left, and ends with the due event.
    runRetryWait(1600, 5, stop, collect(seen));
    EXPECT_GE(monotonicMs() - start, 1600);
    const std::vector<std::pair<int, std::u16string>> want = {{kUploadStatus, retryStatusText(2)},
                                                               {kUploadStatus, retryStatusText(1)},
                                                               {kUploadRetryDue, u""}};
    EXPECT_EQ(seen.events, want);
  }
  {
    Seen seen;
    StopSignal stop;
    runRetryWait(0, 5, stop, collect(seen));
    EXPECT_EQ(seen.events, (std::vector<std::pair<int, std::u16string>>{{kUploadRetryDue, u""}}));
  }
  {
    Seen seen;
    StopSignal stop;
    std::thread waiter([&] { runRetryWait(60000, 5, stop, collect(seen)); });
    // Gives the waiter time to send its first status, yet stays well below the second after which
    // 59 would follow. Exactly one event is expected.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.raise();
    waiter.join();  // a minute's wait, ended by the stop
    EXPECT_EQ(seen.events, (std::vector<std::pair<int, std::u16string>>{{kUploadStatus, retryStatusText(60)}}));
  }
}

}  // namespace
}  // namespace fv

namespace fv {
namespace {

// At most the limit of turns per server at once, whatever the accounts; a
// worker that must wait says so once; a stop ends its wait.
TEST(FtpConnections, TurnsPerServerAtMostTheLimit) {
  FtpConnections pool;
  pool.setLimit(2);
  const std::string server = FtpConnections::keyOf("", "h", 21, "", "");
  const std::string other = FtpConnections::keyOf("", "g", 21, "", "");
  std::atomic<int> inside{0}, most{0}, waited{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      StopSignal stop;
      const FtpConnections::Turn turn =
          pool.waitTurn(server, FtpConnections::keyOf("ftp", "h", 21, "u" + std::to_string(i % 2), ""), stop,
                        [&] { ++waited; });
      ASSERT_TRUE(static_cast<bool>(turn));
      const int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      --inside;
    });
  }
  // Another server is not held up by this one's.
  StopSignal stop;
  EXPECT_TRUE(static_cast<bool>(pool.waitTurn(other, other, stop, {})));
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(most.load(), 2);
  EXPECT_GE(waited.load(), 1);

  const FtpConnections::Turn a = pool.waitTurn(server, server, stop, {});
  const FtpConnections::Turn b = pool.waitTurn(server, server, stop, {});
  StopSignal stopped;
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopped.raise();
  });
  EXPECT_FALSE(static_cast<bool>(pool.waitTurn(server, server, stopped, {})));
  raiser.join();
}


// Workers that follow one another run on the same thread (no thread made
// and joined per upload); what a worker's body holds is gone once it counts
// as finished; two at once get a thread each; a worker held at its gate and
// stopped never runs its body; the registry's end joins idle threads.
TEST(UploadWorkersTest, ThreadsAreReusedAndBodiesGoneWhenDone) {
  auto waitDone = [](UploadWorkers& workers, std::uintptr_t id) {
    for (int i = 0; i < 2000 && workers.running(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !workers.running(id);
  };
  UploadWorkers workers;
  std::mutex m;
  // Kernel thread ids: a new thread never takes the id of one just joined
  // (pthread handles may be reused).
  std::vector<long> ran;
  auto held = std::make_shared<int>(1);
  const std::uintptr_t first = workers.start(
      [&, held](std::uintptr_t, StopSignal&) {
        std::lock_guard<std::mutex> lock(m);
        ran.push_back(static_cast<long>(::syscall(SYS_gettid)));
      },
      true);
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(waitDone(workers, first));
  EXPECT_EQ(held.use_count(), 1) << "the finished body's captures are released";
  const std::uintptr_t second = workers.start(
      [&](std::uintptr_t, StopSignal&) {
        std::lock_guard<std::mutex> lock(m);
        ran.push_back(static_cast<long>(::syscall(SYS_gettid)));
      },
      true);
  ASSERT_TRUE(waitDone(workers, second));
  EXPECT_NE(first, second);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], ran[1]) << "the second worker ran on the first one's thread";

  // Two at once: a thread each.
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  std::vector<long> both(2);
  std::vector<std::uintptr_t> ids;
  for (int k = 0; k < 2; ++k)
    ids.push_back(workers.start(
        [&, k](std::uintptr_t, StopSignal& stop) {
          both[static_cast<std::size_t>(k)] = static_cast<long>(::syscall(SYS_gettid));
          ++inside;
          while (!release && !stop.raised()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        true));
  for (int i = 0; i < 2000 && inside < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(inside.load(), 2);
  release = true;
  for (const std::uintptr_t id : ids) ASSERT_TRUE(waitDone(workers, id));
  EXPECT_NE(both[0], both[1]);

  // Held at its gate, then stopped: its body never runs.
  std::atomic<bool> gatedRan{false};
  const std::uintptr_t gated = workers.start([&](std::uintptr_t, StopSignal&) { gatedRan = true; }, false);
  ASSERT_NE(gated, 0u);
  EXPECT_TRUE(workers.running(gated));
  EXPECT_TRUE(workers.stop(gated));
  ASSERT_TRUE(waitDone(workers, gated));
  EXPECT_FALSE(gatedRan.load());
  // Held, then let go: it runs.
  std::atomic<bool> resumedRan{false};
  const std::uintptr_t resumed = workers.start([&](std::uintptr_t, StopSignal&) { resumedRan = true; }, false);
  EXPECT_TRUE(workers.resume(resumed));
  ASSERT_TRUE(waitDone(workers, resumed));
  EXPECT_TRUE(resumedRan.load());
  EXPECT_EQ(workers.runningCount(), 0u);
}

// The read window serves every byte of the file where it lies, whatever the
// file's size against the window (small files get a window of their own
// size, large ones the huge-page block), through views where they fit and
// copies where they do not; a file that grew after it was opened is read
// to its new end all the same.
// An upload that resumes anywhere reads from the 64-byte boundary before
// its offset: every chunk from there on is still a view of the right bytes.
TEST(WindowedFileTest, ResumesAtAnyOffset) {
  test::TempDir dir;
  for (const std::size_t size : {std::size_t{200000}, 3 * kHugePageBytes}) {
    std::string bytes(size, '\0');
    std::uint32_t x = static_cast<std::uint32_t>(size) | 1u;
    for (char& c : bytes) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::string path = dir.file("r" + std::to_string(size));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    for (const std::size_t from : {std::size_t{1}, std::size_t{63}, std::size_t{65}, std::size_t{12345},
                                   WindowedFile::kWindow - 5}) {
      SCOPED_TRACE(std::to_string(size) + " from " + std::to_string(from));
      if (from >= size) continue;
      WindowedFile file;
      ASSERT_TRUE(file.file.open(path));
      const std::size_t chunk = 4096;
      std::size_t at = from;
      for (; at + chunk <= size; at += chunk) {
        const unsigned char* v = file.view(chunk, static_cast<std::int64_t>(at));
        ASSERT_NE(v, nullptr) << at;
        ASSERT_TRUE(std::memcmp(v, bytes.data() + at, chunk) == 0) << at;
      }
      std::string rest(size - at, '\0');
      ASSERT_TRUE(file.readAt(rest.data(), rest.size(), static_cast<std::int64_t>(at)));
      EXPECT_TRUE(rest == bytes.substr(at));
      // A whole window's view from an offset off the boundary.
      if (from + WindowedFile::kWindow <= size) {
        const unsigned char* v = file.view(WindowedFile::kWindow, static_cast<std::int64_t>(from));
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(std::memcmp(v, bytes.data() + from, WindowedFile::kWindow) == 0);
      }
    }
  }
}

TEST(WindowedFileTest, ServesEveryByteWhateverTheSize) {
  test::TempDir dir;
  const std::size_t window = WindowedFile::kWindow;
  const std::size_t sizes[] = {1, 4095, 4096, 100000, window - 1, window, window + 1,
                               kHugePageBytes - 1, kHugePageBytes, 3 * kHugePageBytes + 17};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    std::uint32_t x = static_cast<std::uint32_t>(size) | 1u;
    for (char& c : bytes) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::string path = dir.file("f" + std::to_string(size));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    WindowedFile file;
    ASSERT_TRUE(file.file.open(path));
    std::string seen;
    const std::size_t chunk = 4096;
    std::size_t viewed = 0;
    for (std::size_t at = 0; at < size; at += chunk) {
      const std::size_t n = std::min(chunk, size - at);
      const unsigned char* v = file.view(n, static_cast<std::int64_t>(at));
      std::string part(n, '\0');
      if (v) {
        std::memcpy(part.data(), v, n);
        ++viewed;
      } else {
        ASSERT_TRUE(file.readAt(part.data(), n, static_cast<std::int64_t>(at)));
      }
      seen += part;
    }
    EXPECT_TRUE(seen == bytes);
    // Chunks that lie whole in the file are views, not copies.
    EXPECT_EQ(viewed, (size + chunk - 1) / chunk);
    // Reads across the window's edges, backwards.
    for (std::size_t at : {size / 2, size > 7 ? size - 7 : 0, std::size_t{0}}) {
      const std::size_t n = std::min<std::size_t>(size - at, window + 3000);
      std::string part(n, '\0');
      ASSERT_TRUE(file.readAt(part.data(), n, static_cast<std::int64_t>(at)));
      EXPECT_TRUE(part == bytes.substr(at, n));
    }
    // Past the end: a short read.
    char one = 0;
    EXPECT_FALSE(file.readAt(&one, 1, static_cast<std::int64_t>(size)));
  }
  // Opened small, then grown beyond its window: the new bytes are read too.
  const std::string path = dir.file("grows");
  std::string bytes(100000, 'a');
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  WindowedFile file;
  ASSERT_TRUE(file.file.open(path));
  ASSERT_NE(file.view(4096, 0), nullptr);
  const std::string more(3 * window, 'b');
  {
    FILE* f = std::fopen(path.c_str(), "ab");
    std::fwrite(more.data(), 1, more.size(), f);
    std::fclose(f);
  }
  bytes += more;
  std::string all(bytes.size(), '\0');
  ASSERT_TRUE(file.readAt(all.data(), all.size(), 0));
  EXPECT_TRUE(all == bytes);
  const unsigned char* v = file.view(4096, 200000);
  if (v) EXPECT_EQ(std::string(reinterpret_cast<const char*>(v), 4096), std::string(4096, 'b'));
}

}  // namespace
}  // namespace fv
