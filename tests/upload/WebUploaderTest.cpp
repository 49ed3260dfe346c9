// The web uploader against the reference web host (PHP) and against a peer
// in the test that records the exact bytes of each request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <map>
#include <regex>
#include <thread>

#include "system/Message.h"
#include "net/Resolver.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "net/Tls.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"
#include "upload/WebUploader.h"

namespace fv::test {
namespace {

using Lines = std::vector<std::string>;

// Answers the settings request with a given body and the upload with a
// given page, each reply written in small pieces with pauses between them
// (as a slow network delivers it); records every request whole.
class CapturePeer {
 public:
  // Takes the lock because the serving thread reads the reply while the test may be replacing it.
  // A reply set here applies to later requests, so one peer can serve several uploads with
  // different answers.
  void setSettingsReply(std::string r) {
    std::lock_guard<std::mutex> lock(mutex_);
    settingsReply_ = std::move(r);
  }
  void setUploadReply(std::string r) {
    std::lock_guard<std::mutex> lock(mutex_);
    uploadReply_ = std::move(r);
  }

  // Binds to port 0 on loopback, so the system picks a free port, and getsockname then reads it
  // back into port. The thread starts last, once fd_ is listening, because serve() uses the socket
  // at once.
  CapturePeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread must be joined before fd_ is closed: serve() still polls and accepts on it until it
  // sees stop_. A std::thread that is still joinable when destroyed would end the process.
  ~CapturePeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // Returns a copy made under the lock, so the caller can inspect it while the peer keeps serving.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int port = 0;

 private:
  // Handles one connection at a time on a single thread; a second client waits in the listen
  // queue. A request is read to its computed end, recorded, answered and the connection closed,
  // which marks the end of a reply that carries no length.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ again when no client comes, so the destructor
      // is not held up by an idle peer.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[65536];
      // npos stands for "length not known yet" and keeps the loop reading until the blank line
      // after the headers has arrived.
      std::size_t need = std::string::npos;
      while (req.size() < need) {
        pollfd q{c, POLLIN, 0};
        // A client that goes quiet for 5 seconds ends the read. Whatever came in by then is still
        // recorded and answered, so a test can see a request that was cut short.
        if (::poll(&q, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
        const std::size_t end = req.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
          const std::size_t cl = req.find("Content-length: ");
          // The whole request is the headers, the 4 bytes of the blank line and the body. 16 is
          // the length of "Content-length: ", and stoul stops at the line end. With a length of
          // 1179 the loop reads 1179 bytes past the blank line; the GET has no such header, so it
          // ends at the blank line. A match beyond the headers is file data and is ignored.
          need = end + 4 + (cl != std::string::npos && cl < end ? std::stoul(req.substr(cl + 16)) : 0);
        }
      }
      std::string reply;
      {
        // The request is recorded before any byte of the reply goes out, so a client that has its
        // answer can rely on requests() already holding its request. The reply is copied so that
        // the lock is not held through the slow sending below.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(req);
        reply = req.rfind("GET", 0) == 0 ? settingsReply_ : uploadReply_;
      }
      // Pieces of 7 bytes split even the status line ("HTTP/1." and then "0 200 O"), so the
      // uploader has to join reads before it parses. An empty reply skips the loop and the
      // connection closes without an answer. MSG_NOSIGNAL keeps a client that has already gone
      // from killing the test with SIGPIPE.
      for (std::size_t off = 0; off < reply.size(); off += 7) {
        ::send(c, reply.data() + off, std::min<std::size_t>(7, reply.size() - off), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::string settingsReply_ = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\na0|31457280|";
  std::string uploadReply_ = "HTTP/1.0 200 OK\r\n\r\n<html><!--[4711]--></html>";
};

// Gives each test its own directory, event recorder, workers and service settings. Tests change
// service or the workers' timeouts first and then call upload(), which runs one upload to its end
// and returns the event lines.
class WebUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    // The wildcard entry matters as much as the main name: the upload goes to a host named by the
    // settings reply, such as a0.tessarin.example, and that must reach the same local peer.
    setResolveOverrides({{"tessarin.example", "127.0.0.1"}, {"*.tessarin.example", "127.0.0.1"}});
  }
  void TearDown() override {
    // Workers must be idle before the overrides are cleared, or an upload still running could look
    // up the real names.
    EXPECT_TRUE(workers.waitIdle(10000));
    setResolveOverrides({});
    workers.setTimeouts(ServerTimeouts{});
  }

  std::string localFile(const std::string& name, std::size_t size, std::uint32_t seed = 3) {
    const std::string path = local.path + "/" + name;
    writeFile(path, makeBytes(size, seed));
    return path;
  }

  // Runs one upload and returns its events as text, the code before the colon. The port is set on
  // a copy of service, so the other fields a test has changed are used and stay in force for its
  // next upload. A non-zero id is expected even for uploads that fail at once. The wait for idle
  // comes before the lines are read and the local uploader is destroyed.
  Lines upload(const std::string& path, int port) {
    recorder.clear();
    WebUploader uploader(workers);
    WebService s = service;
    s.port = port;
    uploader.setService(s);
    uploader.setEventSink(recorder.sink());
    const std::uintptr_t id = uploader.start(fromUtf8(path), true);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(recorder.waitEnd(60000));
    EXPECT_TRUE(workers.waitIdle(10000));
    return recorder.lines();
  }

  TempDir local;
  EventRecorder recorder;
  UploadWorkers workers;  // stops and joins every worker before the rest goes
  WebService service;
};

// The lines an upload shows up to its request for the settings. Uploads that fail sooner, on the
// local file or at the connection, show fewer, and their tests spell the lines out.
const Lines kHead = {"0", "1:Проверка соединения...", "1:Открытие соединения...", "1:Подключение к Tessarin...",
                     "1:Получение настроек Tessarin..."};

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(WebUploaderTest, ExactRequestBytes) {
  CapturePeer peer;
  const std::string path = localFile("a.jpg", 1000);
  const Lines got = upload(path, peer.port);
  EXPECT_EQ(got, concat(kHead, {"1:Инициализация выгрузки...", "1:Выгрузка...", "1:Выгружено 1000 байт / 100%",
                                "2:100", "1:Получение данных с сервера...", "7:http://tessarin.example/4711"}));
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "GET /settings.php HTTP/1.0\r\nHost: tessarin.example\r\n\r\n");
  std::smatch m;
  const std::string& post = requests[1];
  // The boundary differs from one upload to the next, so the test takes it from the request and
  // builds the expected text around it. Its form is fixed at 21 dashes and 10 hex digits, 31
  // characters, which keeps the body length predictable.
  ASSERT_TRUE(std::regex_search(post, m, std::regex("boundary=(-{21}[0-9a-f]{10})\r\n")));
  const std::string b = m[1];
  const std::string want = "POST /upload.php HTTP/1.0\r\nHost: a0.tessarin.example\r\nContent-type: "
                           "multipart/form-data, boundary=" + b + "\r\nContent-length: 1179\r\n\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" + readFile(path) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(post, want);
  // The multipart framing takes 174 bytes, including both 31-character boundaries; the name a.jpg
  // adds 5 and the file 1000, which makes 1179. A change to any header of the part changes this
  // number and the one in the expected request.
  EXPECT_EQ(post.size() - post.find("\r\n\r\n") - 4, 1179u);
}

TEST_F(WebUploaderTest, CountOfA2048ByteFileAsShown) {
  CapturePeer peer;
  const Lines got = upload(localFile("two.bin", 2048), peer.port);
  // The count is state: before its first piece there is nothing to show, at
  // the next step it stands at the whole file.
  EXPECT_EQ(got, concat(kHead, {"1:Инициализация выгрузки...", "1:Выгрузка...", "1:Выгружено 2048 байт / 100%",
                                "2:100", "1:Получение данных с сервера...", "7:http://tessarin.example/4711"}));
}

TEST_F(WebUploaderTest, SettingsBodies) {
  struct Case {
    std::string reply;
    std::size_t size;
    std::string host;  // empty: refused
    std::string refusal;
  };
  // The limit is in bytes and the refusal shows it in units of 1048576, so 31457280 reads as 30. A
  // reply without a blank line, or with a wrong separator, falls back to host a0 and that limit: a
  // file of exactly 31457280 bytes passes and one byte more is refused. An empty host name also
  // gives a0. An empty limit counts as 0 and refuses even 10 bytes, while 900 nines must not
  // overflow into a small limit.
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nb3|52428800|", 40000000, "b3.tessarin.example", ""},
      {"HTTP/1.0 200 OK\r\n\r\nb3||", 10, "", "6:превышение максимального веса  файла (0)"},
      {"HTTP/1.0 200 OK\r\nb3|52428800|", 31457280, "a0.tessarin.example", ""},
      {"HTTP/1.0 200 OK\r\n\r\nb3x52428800|", 31457281, "", "6:превышение максимального веса  файла (30)"},
      {"HTTP/1.0 200 OK\r\n\r\n\r\n|52428800|", 100, "a0.tessarin.example", ""},
      {"HTTP/1.0 200 OK\r\n\r\nb3|" + std::string(900, '9'), 100, "b3.tessarin.example", ""},
      // A file over 2 GiB (sparse) meets the host's limit, read in full.
      {"HTTP/1.0 200 OK\r\n\r\nb3|2684354560|", 3221225472u, "", "6:превышение максимального веса  файла (2560)"},
  };
  for (const Case& c : cases) {
    CapturePeer peer;
    peer.setSettingsReply(c.reply);
    const std::string path = local.path + "/s.bin";
    { writeFile(path, ""); }
    // Sets the size without writing data, so the case of 3221225472 bytes costs almost no disk
    // space where sparse files are supported.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    const Lines got = upload(path, peer.port);
    if (c.host.empty()) {
      EXPECT_EQ(got, concat(kHead, {c.refusal})) << c.reply;
      // A refusal for size comes after the settings and before the upload, so the peer has seen
      // the GET alone.
      EXPECT_EQ(peer.requests().size(), 1u);
    } else {
      EXPECT_EQ(got.back(), "7:http://tessarin.example/4711") << c.reply;
      ASSERT_EQ(peer.requests().size(), 2u);
      // The request line "POST /upload.php HTTP/1.0" and its line end take 27 bytes, so Host has
      // to be the very next header. The host name shows which upload server was chosen.
      EXPECT_EQ(peer.requests()[1].find("Host: " + c.host + "\r\n"), 27u) << c.reply;
    }
  }
}

TEST_F(WebUploaderTest, MarkerPastTheFirst1024BytesIsNoAnswer) {
  CapturePeer peer;
  // The 1024 bytes include the reply's headers, 19 bytes here. After 1010 spaces the marker starts
  // at 1029, out of reach; after 990 it starts at 1009 and its 13 characters end at 1022, just
  // inside.
  peer.setUploadReply("HTTP/1.0 200 OK\r\n\r\n" + std::string(1010, ' ') + "<!--[4711]-->");
  EXPECT_EQ(upload(localFile("m.bin", 10), peer.port).back(), "5:нет ответа после выгрузки.");
  peer.setUploadReply("HTTP/1.0 200 OK\r\n\r\n" + std::string(990, ' ') + "<!--[4711]-->");
  EXPECT_EQ(upload(localFile("m.bin", 10), peer.port).back(), "7:http://tessarin.example/4711");
}

// Only a 200 answer counts as an upload, and only a code of URL-safe
// characters becomes a link; anything else is the "no answer" failure.
TEST_F(WebUploaderTest, OnlyA200ReplyWithAUrlSafeCodeGivesALink) {
  const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
  // The status must be exactly 200: the reason phrase may be missing, but 2000 or a page without a
  // status line fails even when the marker is there. Within the marker, one character outside the
  // accepted set rejects the whole code; it is not cut down to its good part.
  const std::pair<std::string, std::string> cases[] = {
      {ok + "<!--[4711]-->", "7:http://tessarin.example/4711"},
      {"HTTP/1.1 200 OK\r\nX: y\r\n\r\n<!--[12ab-_.~Z]-->", "7:http://tessarin.example/12ab-_.~Z"},
      {"HTTP/1.0 200\r\n\r\n<!--[4711]-->", "7:http://tessarin.example/4711"},
      {"HTTP/1.0 500 Internal Server Error\r\n\r\n<!--[4711]-->", "5:нет ответа после выгрузки."},
      {"HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n<!--[4711]-->", "5:нет ответа после выгрузки."},
      {"HTTP/1.0 2000 OK\r\n\r\n<!--[4711]-->", "5:нет ответа после выгрузки."},
      {"<html><!--[4711]--></html>", "5:нет ответа после выгрузки."},
      {ok + "<!--[47\r\n11]-->", "5:нет ответа после выгрузки."},
      {ok + "<!--[4711<script>alert(1)</script>]-->", "5:нет ответа после выгрузки."},
      {ok + "<!--[4711\xE2\x80\xAEgpj.exe]-->", "5:нет ответа после выгрузки."},
      {ok + "<!--[4711%0A]-->", "5:нет ответа после выгрузки."},
      {ok + "<!--[4711/../x]-->", "5:нет ответа после выгрузки."},
      {ok + "<!--[4711 x]-->", "5:нет ответа после выгрузки."},
      // The error codes keep their own texts.
      {ok + "<!--[-3]-->", "5:Слишком большой размер файла"},
  };
  CapturePeer peer;
  // Empties the log first, so that the counts below cover the loop's own uploads. Each failure
  // must then log exactly one line, and each success none.
  takeLoggedLines();
  for (const auto& [reply, want] : cases) {
    peer.setUploadReply(reply);
    EXPECT_EQ(upload(localFile("u.bin", 10), peer.port).back(), want) << reply;
    const std::vector<std::u16string> logged = takeLoggedLines();
    if (want[0] == '5') {
      ASSERT_EQ(logged.size(), 1u) << reply;
      // substr(2) drops the "5:" of the event line, which leaves the text that the log line has to
      // contain.
      EXPECT_NE(toUtf8(logged[0]).find(want.substr(2)), std::string::npos) << toUtf8(logged[0]);
    } else {
      EXPECT_TRUE(logged.empty()) << reply;
    }
  }
  // The status line of a refusal reaches standard error.
  peer.setUploadReply("HTTP/1.0 503 Service Unavailable\r\n\r\n");
  upload(localFile("u.bin", 10), peer.port);
  const std::vector<std::u16string> logged = takeLoggedLines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(toUtf8(logged[0]).find("HTTP/1.0 503 Service Unavailable"), std::string::npos) << toUtf8(logged[0]);
}

TEST_F(WebUploaderTest, QuoteAndLineBreaksInTheFileNameAreEncoded) {
  CapturePeer peer;
  const std::string path = localFile("a\"b\r\nc.jpg", 10);
  EXPECT_EQ(upload(path, peer.port).back(), "7:http://tessarin.example/4711");
  const std::string post = peer.requests().at(1);
  EXPECT_NE(post.find("filename=\"a%22b%0D%0Ac.jpg\"\r\n"), std::string::npos);
  // The length counts the name as sent: 174 + 16 + 10.
  EXPECT_NE(post.find("Content-length: 200\r\n"), std::string::npos);
}

TEST_F(WebUploaderTest, ConnectionFailures) {
  // A port with no listener, so the connection itself fails and the line about fetching the
  // settings does not appear.
  const int nobody = freePort();
  EXPECT_EQ(upload(localFile("c.bin", 10), nobody), (Lines{"0", "1:Проверка соединения...", "1:Открытие соединения...",
                                                           "1:Подключение к Tessarin...", "5:Ошибка подключения..."}));
  // The main host answers, the upload host does not resolve.
  CapturePeer peer;
  peer.setSettingsReply("HTTP/1.0 200 OK\r\n\r\nzz|100|");
  // Dropping the wildcard leaves zz.tessarin.example without an address while the main host still
  // answers. The message therefore differs from the one for a main host that cannot be reached.
  setResolveOverrides({{"tessarin.example", "127.0.0.1"}});
  EXPECT_EQ(upload(localFile("c.bin", 10), peer.port).back(), "5:Ошибка инициализации выгрузки");
  // A host name with a line break would add header lines: refused unsent.
  const std::size_t before = peer.requests().size();
  service.webHost = u"tessarin.example\r\nX-Injected: 1";
  EXPECT_EQ(upload(localFile("c.bin", 10), peer.port).back(), "5:Ошибка подключения...");
  // The good host name is put back so that the next upload tests the bad suffix alone. The suffix
  // is used only for the second connection, yet it must stop the upload before the settings
  // request too, as the unchanged request count shows.
  service.webHost = u"tessarin.example";
  service.uploadSuffix = u".tessarin.example\nX: 1";
  EXPECT_EQ(upload(localFile("c.bin", 10), peer.port).back(), "5:Ошибка подключения...");
  EXPECT_EQ(peer.requests().size(), before);
}

TEST_F(WebUploaderTest, LocalFileFailures) {
  // These checks come before any network step: not even the "0" line appears, and port 1 is never
  // contacted. A missing path has code 6, whereas a file that cannot be opened or is empty has
  // code 5.
  EXPECT_EQ(upload("", 1), (Lines{"6:не указан файл..."}));
  EXPECT_EQ(upload(local.path + "/none.bin", 1), (Lines{"5:невозможно открыть файл ..."}));
  EXPECT_EQ(upload(localFile("zero.bin", 0), 1), (Lines{"5:файл недоступен ..."}));
}

// The host takes the whole request and closes without a word: it may have
// stored the file, and there is no asking it. The failure says so, in the
// row and on standard error; it is the network's (a retry may follow).
TEST_F(WebUploaderTest, LostReplyAfterTheWholeBodySaysACopyMayBeLeft) {
  CapturePeer peer;
  peer.setUploadReply("");
  takeLoggedLines();
  const std::string path = localFile("lost.bin", 50000);
  const Lines got = upload(path, peer.port);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "5:Ответ сервера потерян - на сервере может остаться копия");
  const std::vector<UploadEvent> events = recorder.events();
  ASSERT_FALSE(events.empty());
  // The event carries the kind of failure beside its text. It has to be Network here, although the
  // message differs from the other connection failures.
  EXPECT_EQ(events.back().failure, UploadFailure::Network);
  const std::vector<std::u16string> logged = takeLoggedLines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(toUtf8(logged[0]).find("lost.bin: Ответ сервера потерян - на сервере может остаться копия"),
            std::string::npos)
      << toUtf8(logged[0]);
  const std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);  // the settings, then the one upload
  EXPECT_EQ(requests[1].rfind("POST /upload.php", 0), 0u);
  EXPECT_NE(requests[1].find(readFile(path)), std::string::npos) << "the host got the whole body";
}

TEST_F(WebUploaderTest, SilentPeerTimesOut) {
  SilentListener peer;
  ASSERT_NE(peer.port, 0);
  ServerTimeouts t;
  // Shortens the wait for a reply so that the test ends quickly. The peer is silent from the
  // settings request on, hence the message for a failed connection and not the one for a lost
  // reply.
  t.replyMs = 300;
  workers.setTimeouts(t);
  EXPECT_EQ(upload(localFile("t.bin", 10), peer.port).back(), "5:Ошибка подключения...");
}

// ---- against the reference web host ------------------------------------------

class RealWebHostTest : public WebUploaderTest {
 protected:
  // The base SetUp must run too, since it installs the name overrides that bring the uploader to
  // the local host. If PHP does not start, the fatal assertion keeps the test body from running.
  void SetUp() override {
    WebUploaderTest::SetUp();
    host = std::make_unique<WebHost>();
    ASSERT_TRUE(host->ok()) << "php -S did not start; log in " << host->dir.path;
  }
  std::string download(const std::string& link) {
    const std::string prefix = "7:http://tessarin.example/";
    EXPECT_EQ(link.rfind(prefix, 0), 0u) << link;
    int status = 0;
    std::string body = host->get("/" + link.substr(prefix.size()), &status);
    EXPECT_EQ(status, 200);
    return body;
  }
  std::unique_ptr<WebHost> host;
};

TEST_F(RealWebHostTest, LinksDownloadTheFileByteForByte) {
  for (std::size_t size : {1000u, 1000000u}) {
    // The size also serves as the seed, so the two files differ in content as well as in length.
    const std::string path = localFile("p" + std::to_string(size) + ".bin", size, static_cast<std::uint32_t>(size));
    const Lines got = upload(path, host->port);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(download(got.back()), readFile(path)) << size;
  }
}

TEST_F(RealWebHostTest, CyrillicFileNameIsSentAsUtf8) {
  const std::string path = localFile("Фото 1.jpg", 500);
  const Lines got = upload(path, host->port);
  const std::string code = got.back().substr(std::string("7:http://tessarin.example/").size());
  // The host keeps the received name in a file next to the upload, so this compares the bytes that
  // arrived and not what the uploader believes it sent.
  EXPECT_EQ(readFile(host->dir.path + "/files/" + code + ".name"), "Фото 1.jpg");
  EXPECT_EQ(download(got.back()), readFile(path));
}

TEST_F(RealWebHostTest, ReplyCodes) {
  // After a minus the first digit decides, so -12 reads as -1, and a minus without a known digit
  // is an unknown server error. A leading 0 is an unknown answer whatever follows. A code of 50
  // digits is cut to 43 in the link. One literal is split before 4711 because those digits would
  // otherwise be taken as part of the hex escape.
  const std::pair<std::string, std::string> cases[] = {
      {"-1", "5:Ошибка при перемещении файла"}, {"-2", "5:Ошибка в базе данных"},
      {"-3", "5:Слишком большой размер файла"}, {"-4", "5:Ошибка при выгрузке файла"},
      {"-5", "5:Ошибка передачи файла"},        {"-12", "5:Ошибка при перемещении файла"},
      {"-x", "5:Неизвестная ошибка сервера..."}, {"-", "5:Неизвестная ошибка сервера..."},
      {"0", "5:error: Неизвестный ответ..."},   {"0abc", "5:error: Неизвестный ответ..."},
      // A code that does not start with a digit is no answer.
      {"abc", "5:нет ответа после выгрузки."},   {"<script>", "5:нет ответа после выгрузки."},
      {"\xE2\x80\xAE" "4711", "5:нет ответа после выгрузки."}, {" 4711", "5:нет ответа после выгрузки."},
      {"", "5:нет ответа после выгрузки."},     {"4711", "7:http://tessarin.example/4711"},
      {std::string(50, '7'), "7:http://tessarin.example/" + std::string(43, '7')},
  };
  const std::string path = localFile("r.bin", 100);
  for (const auto& [code, line] : cases) {
    host->forceReply(code);
    EXPECT_EQ(upload(path, host->port).back(), line) << code;
  }
  // The forced reply stays in force until it is cleared; the last upload shows that the host then
  // hands out links of its own again.
  host->clearForcedReply();
  EXPECT_EQ(upload(path, host->port).back().substr(0, 2), "7:");
}

TEST_F(RealWebHostTest, SettingsFromTheHost) {
  host->setSettingsBody("b3||");
  EXPECT_EQ(upload(localFile("z.bin", 10), host->port).back(), "6:превышение максимального веса  файла (0)");
  // The same host now gives a real limit, and the upload goes to b3.tessarin.example, which the
  // wildcard override maps to the local machine.
  host->setSettingsBody("b3|52428800|");
  const std::string path = localFile("y.bin", 10);
  const Lines got = upload(path, host->port);
  EXPECT_EQ(download(got.back()), readFile(path));
}

TEST_F(RealWebHostTest, ConcurrentUploadsDrawTheirOwnBoundaries) {
  std::vector<std::string> paths;
  // Each file gets its own seed, so a link that led to another upload's content would fail the
  // comparison at the end.
  for (int i = 0; i < 4; ++i) paths.push_back(localFile("c" + std::to_string(i) + ".bin", 5000, i + 1));
  WebUploader uploader(workers);
  WebService service;
  service.port = host->port;
  uploader.setService(service);
  std::mutex m;
  std::map<std::uintptr_t, std::string> links;
  // Uploads run at the same time and may report from different threads, so the map is guarded.
  // Codes from 5 up are kept here as results; progress lines are dropped.
  uploader.setEventSink([&](const UploadEvent& e) {
    if (e.code >= 5) {
      std::lock_guard<std::mutex> lock(m);
      links[e.identity] = eventLine(e);
    }
  });
  std::map<std::uintptr_t, std::string> pathOf;
  for (const std::string& p : paths) pathOf[uploader.start(fromUtf8(p), true)] = p;
  // Once the workers are idle no more events arrive, so links can be read without the lock.
  ASSERT_TRUE(workers.waitIdle(60000));
  ASSERT_EQ(links.size(), 4u);
  // The id returned by start() is the identity in the events, which pairs each link with the file
  // it was made from.
  for (const auto& [id, link] : links) EXPECT_EQ(download(link), readFile(pathOf[id]));
}

// The reference web host behind stunnel: with tls on, both requests go
// inside TLS to the service's port, and the certificate must be trusted as
// an FTPS server's is: by the trust store, by webFingerprint, or by the
// user's answer, asked once for the run's two connections.
class TlsWebHostTest : public RealWebHostTest {
 protected:
  // One set of certificates serves the whole suite, so the CA is made once and not for each test.
  // The pointer is static because gtest builds a new fixture object for every test.
  static void SetUpTestSuite() { certs = new TestCertificates; }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  void SetUp() override {
    RealWebHostTest::SetUp();
    ASSERT_TRUE(certs->ok()) << "openssl could not make the test CA in " << certs->dir.path;
  }

  // stunnel in front of the web host with pair's certificate; its port.
  int terminator(const TestCertificates::Pair& pair) {
    tunnels.emplace_back(pair, host->port);
    EXPECT_TRUE(tunnels.back().ok()) << "stunnel did not start; log in " << tunnels.back().dir.path;
    return tunnels.back().port;
  }

  // One upload over TLS; trust questions answered with answer.
  Lines tlsUpload(const std::string& path, int port, const std::string& pin, bool answer) {
    // Clears the earlier questions, so the count afterwards belongs to this upload alone. They are
    // recorded and answered inside the event callback, and read only after upload() has waited for
    // the workers.
    questions.clear();
    recorder.onEvent = [this, answer](const UploadEvent& e) {
      if (e.code != kUploadQuestion) return;
      questions.push_back(e.question ? e.question->fingerprint : u"");
      if (e.question) e.question->answer(answer);
    };
    // These settings stay in service after the call, so a test that wants plain HTTP afterwards
    // has to switch tls off itself.
    service.tls = true;
    service.fingerprint = fromUtf8(pin);
    const Lines got = upload(path, port);
    recorder.onEvent = nullptr;
    return got;
  }

  static TestCertificates* certs;
  // A list builds each tunnel in place and never moves it when another is added. Every tunnel
  // lasts until the test's fixture is destroyed, and goes before the web host behind it.
  std::list<TlsTerminator> tunnels;
  std::vector<std::u16string> questions;
};

TestCertificates* TlsWebHostTest::certs = nullptr;

// Both names are needed: a wildcard does not cover the bare domain that serves the settings, and
// the bare name does not cover upload hosts such as a0.
const char kWebNames[] = "DNS:tessarin.example,DNS:*.tessarin.example";

TEST_F(TlsWebHostTest, TrustedCertificatesCarryTheUploadAndTheLinkStaysTheSame) {
  ScopedEnv store(kTlsCaFileVariable, certs->caFile);
  const auto byCa = certs->make("webca", kWebNames, true);
  const auto self = certs->make("webself", kWebNames, false);
  ASSERT_FALSE(byCa.fingerprint.empty());
  ASSERT_FALSE(self.fingerprint.empty());
  struct Case {
    const char* what;
    const TestCertificates::Pair* pair;
    std::string pin;
  };
  // The first certificate is signed by the CA in the store and needs no pin; the second is
  // self-signed and is accepted by its fingerprint alone. The answer passed below is no, so an
  // upload that had to ask would fail.
  const Case cases[] = {{"trust store", &byCa, ""}, {"pinned", &self, self.fingerprint}};
  for (const Case& c : cases) {
    const int port = terminator(*c.pair);
    const std::string path = localFile(std::string("tls-") + c.what + ".bin", 300000, 5);
    const Lines got = tlsUpload(path, port, c.pin, false);
    ASSERT_FALSE(got.empty()) << c.what;
    EXPECT_TRUE(questions.empty()) << c.what;
    EXPECT_EQ(Lines(got.begin(), got.begin() + 5), kHead) << c.what;
    EXPECT_EQ(download(got.back()), readFile(path)) << c.what;
  }
  // Plain HTTP to the TLS port gets no settings: the port really speaks TLS.
  const int port = terminator(byCa);
  service.tls = false;
  const Lines plain = upload(localFile("plain.bin", 100), port);
  EXPECT_EQ(plain.back().substr(0, 2), "5:") << plain.back();
}

TEST_F(TlsWebHostTest, UnknownCertificateIsAskedOnceAndAChangedPinFailsWithoutAsking) {
  const auto self = certs->make("webunknown", kWebNames, false);
  const auto other = certs->make("webother", kWebNames, false);
  ASSERT_FALSE(self.fingerprint.empty());
  const int port = terminator(self);
  const std::string path = localFile("ask.bin", 5000);

  // No: the settings step fails with the certificate's message.
  Lines got = tlsUpload(path, port, "", false);
  EXPECT_EQ(questions, std::vector<std::u16string>{fromUtf8(self.fingerprint)});
  EXPECT_EQ(got.back(), "5:" + toUtf8(kCertificateUntrusted));
  // The line that opens the upload step must be missing: after a no the run ends at the settings
  // connection, before any file data is sent.
  EXPECT_EQ(std::count(got.begin(), got.end(), "1:Инициализация выгрузки..."), 0);

  // Yes: one question for both connections, the upload arrives.
  got = tlsUpload(path, port, "", true);
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_EQ(download(got.back()), readFile(path));

  // A pin of another certificate: no question, the change is named.
  got = tlsUpload(path, port, other.fingerprint, true);
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(got.back(), "5:" + toUtf8(kCertificateChanged));
}

// Through a relay that keeps what the client sent: neither the request
// lines nor the file cross the wire in the clear.
TEST_F(TlsWebHostTest, NothingCrossesTheWireInTheClear) {
  const auto self = certs->make("webwire", kWebNames, false);
  const int port = terminator(self);
  Relay relay("127.0.0.2", {port});
  ASSERT_TRUE(relay.ok());
  // Replaces the overrides from SetUp so that both names lead to the relay. It listens on a second
  // loopback address under the tunnel's port number, because the uploader uses the one port for
  // both hosts.
  setResolveOverrides({{"tessarin.example", "127.0.0.2"}, {"*.tessarin.example", "127.0.0.2"}});
  const std::string path = local.path + "/wire.bin";
  writeFile(path, "PLAINTEXT-MARKER " + makeBytes(20000, 9));
  const Lines got = tlsUpload(path, port, self.fingerprint, false);
  EXPECT_EQ(download(got.back()), readFile(path));
  const std::string wire = relay.clientBytes();
  // Shows that the file really went through the relay; with an empty capture the searches below
  // would pass without proving anything.
  EXPECT_GT(wire.size(), 20000u);
  for (const char* clear : {"GET /settings.php", "POST /upload.php", "PLAINTEXT-MARKER", "multipart/form-data"})
    EXPECT_EQ(wire.find(clear), std::string::npos) << clear;
}

}  // namespace
}  // namespace fv::test
