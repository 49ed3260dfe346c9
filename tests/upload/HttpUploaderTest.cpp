// The custom HTTP uploader: its template functions on their own, then the
// worker against the test host (tests/upload/sxcu_host.py) with the sample
// .sxcu files: the bytes and fields the host received, the exact links, the
// failures, redirects, a stop, and TLS with an unknown certificate.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/HttpClient.h"
#include "system/JsonValue.h"
#include "system/Regex.h"
#include "system/XPath.h"
#include "stores/UploaderStore.h"
#include "tests/upload/EngineParts.h"
#include "tests/upload/SxcuHost.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "upload/HttpUploader.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"

namespace fv::test {
namespace {

// Tests custom uploaders at three levels: template evaluation on contexts and replies built by
// hand, the HTTP worker through HttpUploaderTest, and the upload engine through HttpEngineTest.
// The worker fixture turns a sample into a CustomUploader, runs one job, polls the recorder for
// the closing event and compares it with what the test host recorded. The engine fixture has no
// such wait: the test thread itself drains the engine's events until the job table is empty. Both
// fixtures skip when the host is not up, and both stop all workers in TearDown, while the objects
// that receive events still exist.
std::string sha256Hex(const std::string& bytes) {
  // The process id keeps test processes that run at the same time off each other's file. Calls
  // within one process reuse the name, so they must not overlap.
  const std::string path = "/tmp/fv-sha-" + std::to_string(::getpid());
  writeFile(path, bytes);
  // sha256sum prints the hash and then the path; cut keeps the hash alone. The newline left at the
  // end is stripped below, so the result compares equal to the hash in the host's JSON.
  std::string out = runCommand("sha256sum '" + path + "' | cut -d' ' -f1");
  ::unlink(path.c_str());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// ---- the response functions and their helpers, no host ----

TEST(UploaderTemplate, ResponseFunctions) {
  const std::string body =
      R"({"status":"ok","files":[{"url":"https://h/a","size":12}],"meta":{"dotted.key":"v","n":null}})";
  // The names are in mixed case, while the rows ask for "location" and "X-ID": the lookup has to
  // ignore case.
  const std::vector<std::pair<std::string, std::string>> headers = {{"Location", "https://h/loc"},
                                                                     {"X-Id", "42"}};
  // With two parts, regex takes pattern and group and searches the body; with three, the first
  // part is the input: "id=7;x", "id=(\d)" and group 1 give "7". A backslash makes a brace or bar
  // literal, so a whole JSON object can be the input before "|a.b". Bad JSON, bad XML, a bad
  // pattern, a missing group and an unknown function are all expected to give empty text, not an
  // error.
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"{json:files[0].url}", "https://h/a"},
      {"{json:$.files[0].url}", "https://h/a"},
      {"{json:$.files[0]['url']}", "https://h/a"},
      {"{json:files[0][\"size\"]}", "12"},
      {"{json:meta['dotted.key']}", "v"},
      {"{json:meta.n}", ""},
      {"{json:files[1].url}", ""},
      {"{json:files}", "[{\"url\":\"https://h/a\",\"size\":12}]"},
      {"{json:\\{\"a\":\\{\"b\":\"c\"\\}\\}|a.b}", "c"},
      {"{json:not json|a}", ""},
      {"{header:location}", "https://h/loc"},
      {"{header:X-ID}-{header:none}", "42-"},
      {"{responseurl}", "https://h/final"},
      {"{regex:\"size\":(\\d+)|1}", "12"},
      {"{regex:(?<=\"url\":\")[^\"]+(?=\")}", "https://h/a"},
      {"{regex:\"status\":\"(?<st>\\w+)\"|st}", "ok"},
      {"{regex:abc|x-y\\|z|0}", ""},
      {"{regex:id=7;x|id=(\\d)|1}", "7"},
      {"{regex:nomatch(}", ""},
      {"{regex:(a)|2}", ""},
      {"{xml:<r><l k=\"1\">x</l><l k=\"2\">y</l></r>|/r/l[@k='2']}", "y"},
      {"{xml:<r><l>x</l></r>|count(/r/l)}", "1"},
      {"{xml:<r>|/r}", ""},
      {"{base64:hello}", "aGVsbG8="},
      {"{filename}", "my file.png"},
      {"{unknown:x}", ""},
  };
  for (const Case& c : cases) {
    // A fresh context for each row, so that no row depends on the one before it.
    TemplateContext context;
    context.fileName = "my file.png";
    context.hasResponse = true;
    context.body = body;
    context.finalUrl = "https://h/final";
    // The context holds only a pointer, so the vector has to outlive it; it is declared outside
    // the loop.
    context.headers = &headers;
    EXPECT_EQ(evaluateTemplate(c.text, context), c.value) << c.text;
  }
  // Without a response (the request side) the response functions are empty.
  TemplateContext request;
  request.fileName = "a b.png";
  request.encodeFileName = true;
  // The two response functions vanish and the literal slash stays. The space becomes %20 only
  // because encodeFileName is set; the rows above got "my file.png" unchanged.
  EXPECT_EQ(evaluateTemplate("{response}{header:x}/{filename}", request), "/a%20b.png");
}

// Questions are numbered by position, first those of the URL and then those of the arguments in
// their order. The answers carry no names, so a change in the order of collecting would put them
// in the wrong places.
TEST(UploaderTemplate, RequestQuestionsComeInOrderWithTheirAnswers) {
  CustomUploader u;
  u.requestUrl = "https://h/{select:eu|us}/up";
  // The text before the bar is the title and the text after it the default, for prompt and
  // inputbox alike.
  u.arguments = {{"title", "{prompt:Title|Holiday}"}, {"to", "{inputbox:Folder|/}"}};
  u.fileFormName = "file";
  const std::vector<TemplateQuestion> qs = uploaderQuestions(u, "x.png");
  ASSERT_EQ(qs.size(), 3u);
  EXPECT_TRUE(qs[0].select);
  EXPECT_EQ(qs[0].options, (std::vector<std::string>{"eu", "us"}));
  EXPECT_EQ(qs[1].title, "Title");
  EXPECT_EQ(qs[1].defaultText, "Holiday");
  EXPECT_EQ(qs[2].defaultText, "/");
  // All three answers differ from the defaults or the first option, so a default used by mistake
  // would show: "us" goes into the URL, "Trip" and "/pics" into the fields.
  const HttpRequest r = uploaderRequest(u, "/tmp/x.png", "x.png", {"us", "Trip", "/pics"});
  EXPECT_EQ(r.url, "https://h/us/up");
  EXPECT_EQ(r.fields, (HttpFields{{"title", "Trip"}, {"to", "/pics"}}));
  // The test writes nothing to /tmp/x.png, so the expected type has to come from the name's
  // extension.
  EXPECT_EQ(r.contentType, "image/png");
}

TEST(UploaderTemplate, LinksAndResults) {
  for (const char* good : {"https://h/a", "http://h:8080/x?y=1#z", "HTTPS://H/A"}) EXPECT_TRUE(isWebLink(good)) << good;
  for (const char* bad : {"", "h/a", "javascript:alert(1)", "file:///etc/passwd", "https://", "https:///a",
                          "https://h/a b", "https://h/\x01", "ftp://h/a", "https://h/a\nb"})
    EXPECT_FALSE(isWebLink(bad)) << bad;

  CustomUploader u;
  u.url = "{json:url}";
  u.errorMessage = "{json:error.message}";
  u.deletionUrl = "{json:del}";
  u.thumbnailUrl = "{json:thumb}";
  HttpReply reply;
  reply.status = 200;
  reply.statusLine = "HTTP/2 200";
  // In a raw string the \n stays a backslash and an n, so it is a JSON escape here. The parser
  // turns it into a real newline, which the trimming then has to remove along with the spaces.
  reply.body = R"({"url":"  https://h/f \n","del":"https://h/d","thumb":"javascript:x"})";
  UploaderResult r = uploaderResult(u, reply, "f");
  EXPECT_EQ(r.code, kUploadFinished);
  EXPECT_EQ(r.text, u"https://h/f") << "trimmed";
  EXPECT_EQ(r.deletion, u"https://h/d");
  EXPECT_EQ(r.thumbnail, u"") << "a thumbnail that is no web link is left out";

  reply.body = R"({"url":"nope"})";
  // Status 200 alone does not make a success: the evaluated URL must also be a web link. The
  // second line of the message is the reply's status line.
  r = uploaderResult(u, reply, "f");
  EXPECT_EQ(r.code, kUploadFailed);
  EXPECT_EQ(r.text, u"Сервер не вернул ссылку\nHTTP/2 200");

  reply.status = 401;
  reply.statusLine = "HTTP/1.1 401 Unauthorized";
  reply.reason = "Unauthorized";
  reply.body = R"({"error":{"message":"Bad API key"}})";
  r = uploaderResult(u, reply, "f");
  EXPECT_EQ(r.text, u"Сервер отклонил выгрузку\nBad API key");
  // This body is no JSON, so the errorMessage template gives empty text and the message falls back
  // to the status number and reason. It reads "HTTP 401", not "HTTP/1.1 401", so it is not the
  // status line.
  reply.body = "<html>denied</html>";
  r = uploaderResult(u, reply, "f");
  EXPECT_EQ(r.text, u"Сервер отклонил выгрузку\nHTTP 401 Unauthorized");

  // An empty URL is the whole body.
  CustomUploader whole;
  // Only the number changes here; statusLine and reason still hold the 401 texts. The expected
  // link shows that the number decides, and that 201 counts as success like 200.
  reply.status = 201;
  reply.body = "\r\nhttps://h/whole\r\n";
  EXPECT_EQ(uploaderResult(whole, reply, "f").text, u"https://h/whole");
}

TEST(UploaderTemplate, JsonKeepsOrderAndRefusesDeepNesting) {
  JsonValue v;
  ASSERT_TRUE(parseJson(R"({"b":1,"a":[true,null,2.50,"x"],"b":3})", v));
  // The text comes back exactly, with both "b" members and the trailing zero of 2.50, so neither
  // may be normalised while parsing.
  EXPECT_EQ(jsonText(v), R"({"b":1,"a":[true,null,2.50,"x"],"b":3})");
  EXPECT_EQ(v.member("b")->text, "1") << "the first of duplicates";
  // One bracket more than the limit, and each of them closed below, so the depth is the only
  // reason left to refuse it.
  std::string deep(kJsonMaxDepth + 1, '[');
  deep += std::string(kJsonMaxDepth + 1, ']');
  std::string error;
  EXPECT_FALSE(parseJson(deep, v, &error));
  EXPECT_FALSE(parseJson("{\"a\":1} trailing", v));
  // The byte 0xff never occurs in valid UTF-8.
  EXPECT_FALSE(parseJson("\"\xff\"", v));
}

// ---- the worker against the test host ----

class HttpUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test body, but TearDown still runs.
    if (!host.ok()) GTEST_SKIP() << "the test host did not start";
    ServerTimeouts t;
    // Both limits are well under the 20 s that upload() waits, so a stuck connection ends as a
    // reported failure and not as a timeout of the test.
    t.connectMs = 3000;
    t.dataStallMs = 5000;
    workers.setTimeouts(t);
  }
  // Members are destroyed in reverse order, the recorder before the workers. A worker still
  // running after a failed assertion has to end here, before the recorder its sink feeds is gone.
  void TearDown() override { workers.stopAll(); }

  CustomUploader uploader(const std::string& sample) {
    CustomUploader u;
    std::string reason;
    // An ASSERT cannot be used in a function that returns a value, so a sample that does not parse
    // is reported and the test goes on.
    EXPECT_TRUE(readUploaderText(sxcuSample(sample, host.address()), u, reason)) << reason;
    return u;
  }
  std::string makeLocal(const std::string& name, const std::string& bytes) {
    const std::string path = files.path + "/" + name;
    writeFile(path, bytes);
    return path;
  }
  // Runs one upload to its end (code 5, 6 or 7) and returns that event.
  UploadEvent upload(const CustomUploader& u, const std::string& path, std::vector<std::string> answers = {},
                     std::string pin = "") {
    // Without this, the closing event of an earlier upload in the same test would be taken for the
    // end of this one.
    recorder.clear();
    HttpUploader up(workers);
    up.setEventSink(recorder.sink());
    HttpUploadJob job{fromUtf8(path), u, std::move(pin), std::move(answers)};
    const std::uintptr_t id = up.start(std::move(job), true);
    EXPECT_NE(id, 0u);
    UploadEvent end;
    waitUntil([&] {
      for (const UploadEvent& e : recorder.events())
        if (e.code == kUploadFailed || e.code == kUploadRefused || e.code == kUploadFinished) {
          end = e;
          return true;
        }
      return false;
    }, 20000);
    // The closing event comes from a worker that may still be finishing. The wait lets it end
    // before the uploader goes out of scope and the caller reads the records.
    workers.waitIdle(5000);
    return end;
  }
  // Checks every 20 ms and once more after the last sleep, so a condition met in the last interval
  // still counts. Only the sleeps are counted, so a slow condition makes the real wait longer than
  // timeoutMs.
  static bool waitUntil(const std::function<bool()>& cond, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
  }

  SxcuHost host;
  TempDir files;
  UploadWorkers workers;
  EventRecorder recorder;
};

TEST_F(HttpUploaderTest, MultipartWithEveryRequestFunctionAndJsonLinks) {
  const std::string bytes = makeBytes(200000, 7);
  const UploadEvent end = upload(uploader("new-multipart.sxcu"), makeLocal("photo one.png", bytes));
  ASSERT_EQ(end.code, kUploadFinished) << toUtf8(end.text);
  EXPECT_EQ(end.text, u"https://files.test/f/photo%20one.png");
  EXPECT_EQ(end.thumbnail, u"https://files.test/t/photo%20one.png");
  EXPECT_EQ(end.deletion, u"https://files.test/d/photo%20one.png?key=k1");

  const nlohmann::json r = host.last("/multipart");
  // Stops the test when no request arrived: operator[] with a key on a const null JSON value
  // throws.
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["method"], "POST");
  // The query is percent-encoded, braces included, while the form fields below carry their braces
  // and spaces as they are.
  EXPECT_EQ(r["query"], "api=2&tag=a%20b%7Bc%7D&user=anna&name=photo%20one.png");
  EXPECT_EQ(r["headers"]["authorization"], "Bearer SECRET-TOKEN-42");
  EXPECT_EQ(r["fields"], nlohmann::json({{"title", "Holiday {2026}"},
                                         {"kind", "only"},
                                         {"auth", "dXNlcjpwYTU1"},
                                         {"key", "api-key-SECRET"}}));
  EXPECT_EQ(r["file"]["field"], "file");
  EXPECT_EQ(r["file"]["filename"], "photo one.png");
  EXPECT_EQ(r["file"]["type"], "image/png");
  EXPECT_EQ(r["file"]["size"], 200000);
  EXPECT_EQ(host.received("photo one.png"), bytes);

  // Statuses and progress, in order, ending at 100 %.
  const std::vector<std::string> lines = recorder.lines();
  // Guards the fixed indexes below, lines[1] and lines[size - 2]. The lines in between are
  // searched with find, since their number varies with the speed of the upload.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[1], "1:Открытие соединения...");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1:Выгрузка..."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1:Выгружено 200000 байт / 100%"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "2:100"), lines.end());
  // The last line is the closing event, so the last status is the one before it.
  EXPECT_EQ(lines[lines.size() - 2], "1:Получение данных с сервера...");
}

TEST_F(HttpUploaderTest, OldFileMigratedUploadsWithTheChosenOptionAndRegexLinks) {
  const std::string bytes = makeBytes(5000, 8);
  // The one answer belongs to the file's select and comes back below as the "type" field.
  const UploadEvent end = upload(uploader("old-multipart.sxcu"), makeLocal("clip.mp4", bytes), {"video"});
  ASSERT_EQ(end.code, kUploadFinished) << toUtf8(end.text);
  EXPECT_EQ(end.text, u"https://files.test/f/clip.mp4");
  EXPECT_EQ(end.thumbnail, u"https://files.test/t/clip.mp4");
  EXPECT_EQ(end.deletion, u"https://files.test/d/clip.mp4?key=k1");
  const nlohmann::json r = host.last("/multipart");
  EXPECT_EQ(r["fields"]["note"], "a {literal} $ sign for clip.mp4");
  EXPECT_EQ(r["fields"]["type"], "video");
  EXPECT_EQ(r["file"]["field"], "upload");
  EXPECT_EQ(r["file"]["type"], "video/mp4");
  EXPECT_EQ(host.received("clip.mp4"), bytes);
}

TEST_F(HttpUploaderTest, BinaryPutStreamsTheFileAsTheBody) {
  // 3145745 bytes: the odd 17 at the end makes the size no multiple of any power-of-two buffer, so
  // the last read is a partial one.
  const std::string bytes = makeBytes(3 * 1024 * 1024 + 17, 9);
  const UploadEvent end = upload(uploader("binary-put.sxcu"), makeLocal("data file.bin", bytes));
  ASSERT_EQ(end.code, kUploadFinished) << toUtf8(end.text);
  EXPECT_EQ(end.text, u"https://files.test/b/data%20file.bin") << "the whole body, trimmed";
  EXPECT_TRUE(end.deletion.empty());
  const nlohmann::json r = host.last();
  EXPECT_EQ(r["method"], "PUT");
  EXPECT_EQ(r["path"], "/binary/data%20file.bin");
  EXPECT_EQ(r["headers"]["x-api-key"], "SECRET-PUT-KEY");
  EXPECT_EQ(r["headers"]["content-type"], "application/octet-stream");
  // The length is announced up front and has to match the file exactly.
  EXPECT_EQ(r["headers"]["content-length"], std::to_string(bytes.size()));
  EXPECT_EQ(r["file"]["sha256"], sha256Hex(bytes));
  EXPECT_EQ(host.received("data file.bin"), bytes);
}

TEST_F(HttpUploaderTest, EachResponseFunctionGivesItsLink) {
  struct Case {
    const char* sample;
    const char* method;
    // A std::string and not a literal, because the redirect row needs the host's address, known
    // only at run time.
    std::string link;
  } cases[] = {
      {"xml.sxcu", "POST", "https://files.test/x/pic.jpg"},
      {"header.sxcu", "PATCH", "https://files.test/h/pic.jpg"},
      {"regex.sxcu", "POST", "https://files.test/v/abc123"},
      {"redirect.sxcu", "POST", "http://" + host.address() + "/landing/1"},
  };
  const std::string bytes = makeBytes(1000, 10);
  const std::string path = makeLocal("pic.jpg", bytes);
  for (const Case& c : cases) {
    const UploadEvent end = upload(uploader(c.sample), path);
    ASSERT_EQ(end.code, kUploadFinished) << c.sample << ": " << toUtf8(end.text);
    EXPECT_EQ(toUtf8(end.text), c.link) << c.sample;
    const nlohmann::json r = host.last();
    EXPECT_EQ(r["method"], c.method) << c.sample;
    EXPECT_EQ(r["file"]["sha256"], sha256Hex(bytes)) << c.sample << ": the file reached the last hop whole";
    if (std::string(c.sample) == "regex.sxcu") {
      EXPECT_EQ(end.deletion, u"https://files.test/del/ZX81/k9k9");
      EXPECT_EQ(end.thumbnail, u"") << "no match gives empty text";
    }
  }
}

TEST_F(HttpUploaderTest, RefusalsAndFailuresSayWhy) {
  const std::string path = makeLocal("a.png", makeBytes(2000, 11));
  // Builds an uploader for one endpoint of the host. The extra text is placed before the closing
  // brace, so it has to start with a comma when not empty. Without a URL in it, the whole reply
  // body is taken as the link.
  auto inline_ = [&](const std::string& endpoint, const std::string& extra) {
    CustomUploader u;
    std::string reason;
    EXPECT_TRUE(readUploaderText("{\"Version\":\"15.0.0\",\"Name\":\"T\",\"RequestURL\":\"http://" + host.address() +
                                     endpoint + "\",\"Body\":\"MultipartFormData\",\"FileFormName\":\"f\"" + extra + "}",
                                 u, reason))
        << reason;
    return u;
  };
  UploadEvent e = upload(uploader("fail.sxcu"), path);
  EXPECT_EQ(e.code, kUploadFailed);
  EXPECT_EQ(e.text, u"Сервер отклонил выгрузку\nFile too large for this plan");
  EXPECT_EQ(e.failure, UploadFailure::Other) << "the host's own answer is not retried";

  e = upload(inline_("/fail-plain", ""), path);
  EXPECT_EQ(e.text, u"Сервер отклонил выгрузку\nHTTP 503 Service Unavailable");

  e = upload(inline_("/nolink", ""), path);
  EXPECT_EQ(e.text, u"Сервер не вернул ссылку\nHTTP/1.1 200 OK");

  e = upload(inline_("/loop", ""), path);
  EXPECT_EQ(e.code, kUploadFailed);
  EXPECT_EQ(e.failure, UploadFailure::Other) << "endless redirects are no network failure";
  int loops = 0;
  for (const auto& r : host.requests()) loops += r["path"] == "/loop";
  // The first request plus one for each redirect followed. The worker gives up when the next
  // redirect would pass the limit.
  EXPECT_EQ(loops, kHttpMaxRedirects + 1);

  // Cut off before a reply: a network failure, which the engine retries.
  e = upload(inline_("/flaky", ""), path);
  EXPECT_EQ(e.code, kUploadFailed);
  EXPECT_EQ(e.failure, UploadFailure::Network);
  // The same endpoint answers this second request, so the order of the two uploads matters.
  e = upload(inline_("/flaky", ",\"URL\":\"{response}\""), path);
  EXPECT_EQ(e.code, kUploadFinished) << toUtf8(e.text);
  EXPECT_EQ(e.text, u"https://files.test/k/a.png");

  CustomUploader closed = inline_("/multipart", "");
  // The address is replaced after parsing, since inline_ always points at the test host. Nothing
  // is expected to listen on the free port, so the connection is refused.
  closed.requestUrl = "http://127.0.0.1:" + std::to_string(freePort()) + "/x";
  e = upload(closed, path);
  EXPECT_EQ(e.text, u"Ошибка подключения...");
  EXPECT_EQ(e.failure, UploadFailure::Network);

  e = upload(inline_("/multipart", ""), files.path + "/missing.png");
  EXPECT_EQ(e.text, u"Файл недоступен - 1...");

  // A RequestURL that evaluates to no web address is never requested.
  CustomUploader odd = inline_("/multipart", "");
  odd.requestUrl = "{prompt:Where|file:///etc/passwd}";
  // The error text is the same as for a refused connection, so only the unchanged request count
  // shows that nothing was sent.
  const std::size_t before = host.requests().size();
  e = upload(odd, path);
  EXPECT_EQ(e.text, u"Ошибка подключения...");
  EXPECT_EQ(host.requests().size(), before);
}

TEST_F(HttpUploaderTest, RedirectsCarryTheFilesHeadersOnlyToItsOwnOrigin) {
  const std::string bytes = makeBytes(3000, 14);
  const std::string path = makeLocal("r.png", bytes);
  // The URL is {responseurl}, so the resulting link is the address of the last hop, which shows
  // where the redirect led.
  auto with = [&](const std::string& endpoint) {
    CustomUploader u;
    std::string reason;
    EXPECT_TRUE(readUploaderText("{\"Version\":\"15.0.0\",\"Name\":\"R\",\"RequestURL\":\"http://" + host.address() +
                                     endpoint + "\",\"Headers\":{\"X-Api-Key\":\"K-SECRET\"},"
                                     "\"Body\":\"MultipartFormData\",\"FileFormName\":\"f\",\"URL\":\"{responseurl}\"}",
                                 u, reason))
        << reason;
    return u;
  };
  // The same origin: the key goes along, and so does the file (307).
  UploadEvent e = upload(with("/redirect"), path);
  ASSERT_EQ(e.code, kUploadFinished) << toUtf8(e.text);
  nlohmann::json landed = host.last();
  EXPECT_EQ(landed["headers"]["x-api-key"], "K-SECRET");
  EXPECT_EQ(landed["file"]["sha256"], sha256Hex(bytes));

  // Another origin (308): the file goes again, the key does not.
  e = upload(with("/away"), path);
  ASSERT_EQ(e.code, kUploadFinished) << toUtf8(e.text);
  // The port is the test host's own; the host name localhost is what makes this another origin.
  EXPECT_EQ(e.text, fromUtf8("http://localhost:" + std::to_string(host.port) + "/landing/away"));
  landed = host.last();
  EXPECT_EQ(landed["path"], "/landing/away");
  // Uses contains because operator[] on this non-const value would add the missing key as null.
  EXPECT_FALSE(landed["headers"].contains("x-api-key"));
  EXPECT_EQ(landed["file"]["sha256"], sha256Hex(bytes));

  // 303: a GET without the body.
  e = upload(with("/see-other"), path);
  ASSERT_EQ(e.code, kUploadFinished) << toUtf8(e.text);
  landed = host.last();
  // A 303 asks for the result to be fetched from another address, so sending the file again would
  // be wrong here, unlike after 307 and 308.
  EXPECT_EQ(landed["method"], "GET");
  EXPECT_EQ(landed["path"], "/landing/get");
  EXPECT_TRUE(landed["file"].is_null());
}

TEST_F(HttpUploaderTest, StopEndsTheWorkerAtOnceAndSilencesIt) {
  CustomUploader u;
  std::string reason;
  ASSERT_TRUE(readUploaderText("{\"Version\":\"15.0.0\",\"Name\":\"S\",\"RequestURL\":\"http://" + host.address() +
                                   "/slow\",\"Body\":\"Binary\"}",
                               u, reason));
  // 8 MiB to the slow endpoint, large enough that the body is still being sent when the stop
  // comes.
  const std::string path = makeLocal("big.bin", makeBytes(8 * 1024 * 1024, 12));
  // Started by hand and not through upload(), which waits for a closing event that a stopped
  // worker must not send.
  HttpUploader up(workers);
  up.setEventSink(recorder.sink());
  const std::uintptr_t id = up.start(HttpUploadJob{fromUtf8(path), u, "", {}}, true);
  // Stopped in the middle of its body: its byte count is under way.
  ASSERT_TRUE(waitUntil([&] { return recorder.counted() > 0; }, 10000));
  const auto t0 = std::chrono::steady_clock::now();
  workers.stop(id);
  // Waits longer than the one second allowed below, so a stop that takes, say, 1500 ms fails with
  // its measured time.
  ASSERT_TRUE(workers.waitIdle(3000));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 1000);
  // Counted only once the workers are idle; the pause that follows would let a late event show up.
  const std::size_t seen = recorder.events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder.events().size(), seen);
  // The closing codes are 5, 6 and 7 and kUploadFailed is the lowest, so this one comparison rules
  // out all three.
  for (const UploadEvent& e : recorder.events()) EXPECT_LT(e.code, kUploadFailed) << eventLine(e);
}

TEST_F(HttpUploaderTest, UnknownCertificateAsksAndYesPinsChangedFailsWithoutAsking) {
  TestCertificates certs;
  if (!certs.ok()) GTEST_SKIP() << "openssl could not make certificates";
  const TestCertificates::Pair pair = certs.make("self", "DNS:localhost,IP:127.0.0.1", false);
  ASSERT_FALSE(pair.certFile.empty());
  // Takes TLS connections on its own port and passes the plain traffic to the test host, so the
  // host's records work as in the other tests.
  TlsTerminator tls(pair, host.port);
  if (!tls.ok()) GTEST_SKIP() << "stunnel did not start";
  CustomUploader u = uploader("binary-put.sxcu");
  u.requestUrl = "https://127.0.0.1:" + std::to_string(tls.port) + "/binary/{filename}";
  const std::string bytes = makeBytes(70000, 13);
  const std::string path = makeLocal("tls.bin", bytes);

  // No: the question, then the failure; nothing reached the host.
  recorder.onEvent = [](const UploadEvent& e) {
    if (e.code == kUploadQuestion && e.question) e.question->answer(false);
  };
  UploadEvent e = upload(u, path);
  EXPECT_EQ(e.text, kCertificateUntrusted);
  std::vector<std::shared_ptr<UploadQuestion>> asked;
  for (const UploadEvent& ev : recorder.events())
    if (ev.code == kUploadQuestion) asked.push_back(ev.question);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(toUtf8(asked[0]->fingerprint), pair.fingerprint);
  EXPECT_EQ(asked[0]->serverName, u"127.0.0.1");
  // The question has to be settled before any of the file is sent, so a no leaves the host with
  // nothing.
  EXPECT_TRUE(host.received("tls.bin").empty());

  // Yes: the same request goes on with the certificate pinned.
  recorder.onEvent = [](const UploadEvent& e) {
    if (e.code == kUploadQuestion && e.question) e.question->answer(true);
  };
  e = upload(u, path);
  ASSERT_EQ(e.code, kUploadFinished) << toUtf8(e.text);
  EXPECT_EQ(host.received("tls.bin"), bytes);

  // Pinned: no question; another pin: the changed text, no question.
  recorder.onEvent = {};
  e = upload(u, path, {}, pair.fingerprint);
  EXPECT_EQ(e.code, kUploadFinished) << toUtf8(e.text);
  e = upload(u, path, {}, "sha256:" + std::string(64, '0'));
  EXPECT_EQ(e.text, kCertificateChanged);
  // upload() clears the recorder, so these are the events of the last run, the one with the other
  // pin.
  for (const UploadEvent& ev : recorder.events()) EXPECT_NE(ev.code, kUploadQuestion);
}

TEST(UploaderDestinations, UploadersFollowTheServersAndRefreshAlone) {
  TempDir dir;
  ServerStore servers;
  servers.open(fromUtf8(dir.path + "/servers.xml"));
  ServerEntry e;
  e.name = u"Дача";
  e.host = u"ftp.example";
  servers.add(e);
  Destinations d;
  d.rebuild(servers, {"Alpha", "Beta"});
  // Reads the list through the reference on each call, so the same lambda shows the state after
  // every change.
  auto names = [&d] {
    std::vector<std::string> out;
    for (const Destination& x : d.entries()) out.push_back(toUtf8(x.name));
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Tessarin", "default_0", "default_1", "Дача", "Alpha", "Beta"}));
  // A server deleted since the last rebuild stays; only the uploaders change.
  servers.removeAt(0);
  d.setUploaders({"Gamma"});
  EXPECT_EQ(names(), (std::vector<std::string>{"Tessarin", "default_0", "default_1", "Дача", "Gamma"}));
  d.setUploaders({});
  // The three built-in entries and the server from the last rebuild, which is still listed
  // although the store no longer has it.
  EXPECT_EQ(d.count(), 4);
}

// ---- the engine with an imported uploader ----

struct HistoryReports : UploadReports {
  std::vector<std::string> history;
  void jobsLoaded(const std::vector<QueuedUpload>&) override {}
  void jobAdded(const QueuedUpload&) override {}
  void jobChanged(int, const QueuedUpload&) override {}
  void historyAdded(const std::u16string& title, const std::u16string& link) override {
    history.push_back(toUtf8(title) + " | " + toUtf8(link));
  }
  void jobRemoved(int) override {}
};

// Says yes to every certificate and answers a select with its last option.
struct YesUi : UploadUi {
  // Counts only the yes/no questions; template questions go through answerQuestion and leave it
  // alone.
  int questions = 0;
  std::vector<std::u16string> told;
  void tell(const std::u16string& m) override { told.push_back(m); }
  void setClipboardText(const std::u16string&) override {}
  void displayOn() override {}
  void vibrate(int, int, int) override {}
  void setKeepAwake(bool) override {}
  void showUploads() override {}
  bool askYesNo(const std::u16string&) override {
    ++questions;
    return true;
  }
  bool answerQuestion(const std::u16string&, const TemplateQuestion& q, std::string& answer) override {
    // A select needs at least one option, since back() on an empty vector is undefined.
    answer = q.select ? q.options.back() : q.defaultText;
    return true;
  }
};

class HttpEngineTest : public ::testing::Test, protected EngineParts {
 protected:
  void SetUp() override {
    if (!host.ok()) GTEST_SKIP() << "the test host did not start";
    // The store is opened before the engine is attached and the destinations are built, because
    // the list takes its uploader names from it.
    uploaders.open(fromUtf8(data.path + "/"));
    engine = &attach(reports, ui);
    engine->connectUploaders();
    engine->rebuildDestinations();
  }
  void TearDown() override { workers.stopAll(); }
  // Handles the events until the job table is empty (or time runs out).
  bool runToEnd() {
    // The engine acts on worker events only when drained, so this loop stands in for the
    // application's own event loop. It gives up after about 20 s of sleeping.
    for (int waited = 0; waited < 20000; waited += 10) {
      engine->drainEvents();
      if (engine->jobs().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  SxcuHost host;
  HistoryReports reports;
  YesUi ui;
  // Not owned: it points to the object whose reference attach() returns.
  UploadDispatch* engine = nullptr;
};

TEST_F(HttpEngineTest, AYesPinsTheCertificateBesideTheUploaderAndTheHistoryKeepsItsLinks) {
  TestCertificates certs;
  if (!certs.ok()) GTEST_SKIP() << "openssl could not make certificates";
  const TestCertificates::Pair pair = certs.make("self", "DNS:localhost,IP:127.0.0.1", false);
  TlsTerminator tls(pair, host.port);
  if (!tls.ok()) GTEST_SKIP() << "stunnel did not start";
  std::string text = sxcuSample("old-multipart.sxcu", "127.0.0.1:" + std::to_string(tls.port));
  text.replace(text.find("http://"), 7, "https://");
  ASSERT_TRUE(uploaders.importText(text, {}).ok);
  // The import alone does not put the uploader in the engine's list; startUpload below picks it by
  // this name.
  engine->rebuildDestinations();
  const std::vector<Destination>& all = engine->destinations().entries();
  ASSERT_EQ(all.back().name, u"Old Dock") << "after the built-in destinations and the servers";

  const std::string path = local.path + "/snap.png";
  const std::string bytes = makeBytes(40000, 31);
  writeFile(path, bytes);
  engine->startUpload(fromUtf8(path), u"Old Dock");
  ASSERT_EQ(engine->jobs().size(), 1u);
  // The select was answered when the upload was started, before any event was drained, and the
  // answer is kept with the job.
  EXPECT_EQ(engine->jobs()[0].answers, std::vector<std::string>{"video"});
  ASSERT_TRUE(runToEnd());
  EXPECT_EQ(ui.questions, 1);
  EXPECT_EQ(uploaders.pin("Old Dock"), pair.fingerprint) << "pinned beside the uploader";
  CustomUploader kept;
  ASSERT_TRUE(uploaders.load("Old Dock", kept));
  // Pins start with "sha256:", so a search for that word finds one that was written into the
  // uploader's own file.
  EXPECT_EQ(readFile(data.path + "/uploaders/Old Dock.sxcu").find("sha256"), std::string::npos)
      << "never in the .sxcu";
  ASSERT_EQ(reports.history.size(), 1u);
  // 40000 / 1024 is 39.06, shown as 39K without the fraction.
  EXPECT_EQ(reports.history[0], "snap.png - 39K | https://files.test/f/snap.png");
  const HistoryEntry h = uploads.historyAt(0);
  EXPECT_EQ(h.thumbnailUrl, u"https://files.test/t/snap.png");
  EXPECT_EQ(h.deletionUrl, u"https://files.test/d/snap.png?key=k1");
  EXPECT_EQ(host.received("snap.png"), bytes);
  EXPECT_EQ(host.last("/multipart")["fields"]["type"], "video");

  // The next upload trusts the pin: no question.
  engine->startUpload(fromUtf8(path), u"Old Dock");
  ASSERT_TRUE(runToEnd());
  // Still the one question of the first upload; the counter is never reset.
  EXPECT_EQ(ui.questions, 1);
  EXPECT_EQ(uploads.historyCount(), 2);
}

}  // namespace
}  // namespace fv::test
