// config.xml: defaults written with mode 0600, missing keys defaulted, an
// unreadable file kept aside, and command lines split without a shell.
#include "stores/UploadConfig.h"
#include "upload/ResolveOverrides.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "net/Resolver.h"
#include "tests/stores/StoreTestSupport.h"
#include "text/Text.h"

namespace fv::test {
namespace {

TEST(UploadConfigFile, DefaultsWrittenKeysMissingAndUnreadableFile) {
  TempDir dir;
  const std::u16string path = fromUtf8(dir.path + "/config.xml");
  const UploadConfig fresh = UploadConfig::load(path);
  EXPECT_EQ(fresh.default0Password, u"819wuna306kel47");
  EXPECT_EQ(fresh.default1User, u"ferrovox-public");
  EXPECT_EQ(fresh.ftpPort, 21);
  EXPECT_EQ(fresh.webPort, 80);
  EXPECT_EQ(fresh.linkPrefix, u"http://" + fresh.webHost + u"/");
  EXPECT_EQ(fresh.uploadSuffix, u"." + fresh.webHost);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path + "/config.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string written = readBytes(dir.path + "/config.xml");
  ASSERT_GT(written.size(), 2u);
  EXPECT_EQ(written.substr(0, 2), "\xFF\xFE");

  // A file of a few keys: the others take their defaults.
  const std::u16string text =
      u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<config version=\"1.0\">\n\t<webPort>8080</webPort>\n"
      u"\t<ftpHost>files.example</ftpHost>\n\t<resolve>\n\t\t<entry>tessarin.example=127.0.0.1</entry>\n"
      u"\t\t<entry>broken</entry>\n\t</resolve>\n</config>\n";
  writeBytes(dir.path + "/config.xml", toUtf8(text));
  const UploadConfig some = UploadConfig::load(path);
  EXPECT_EQ(some.webPort, 8080);
  EXPECT_EQ(some.ftpHost, u"files.example");
  EXPECT_EQ(some.default0User, u"velmorant");
  EXPECT_EQ(some.builtinServer(0).host, u"files.example");
  EXPECT_EQ(some.builtinServer(1).name, u"default_1");
  EXPECT_EQ(some.builtinServer(1).password, u"kwetBa5518067Lumo");
  ASSERT_EQ(some.resolve.size(), 2u);
  EXPECT_EQ(applyResolveOverrides(some), 1);
  setResolveOverrides({});

  // Unreadable: kept aside, a fresh file written.
  writeBytes(dir.path + "/config.xml", "this is not xml at all <<<");
  const UploadConfig again = UploadConfig::load(path);
  EXPECT_EQ(again.webPort, 80);
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    if (entry.path().filename().string().rfind("config.xml.bad-", 0) == 0) {
      ++aside;
      EXPECT_EQ(readBytes(entry.path().string()), "this is not xml at all <<<");
    }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(UploadConfig::load(path).webHost, again.webHost);
}

// The retry keys: written with their defaults, read when present, their
// defaults when a file from before them lacks them; the file order ends with
// them, before the resolve table.
TEST(UploadConfigFile, RetryKeys) {
  TempDir dir;
  const std::string file = dir.path + "/config.xml";
  const std::u16string path = fromUtf8(file);
  const UploadConfig fresh = UploadConfig::load(path);
  EXPECT_EQ(fresh.retryCount, 3);
  EXPECT_EQ(fresh.retryDelay, 2);
  const std::string written = fileText(file);
  const std::size_t video = written.find("<videoCommand>");
  // The tabs and line breaks belong to the searched text, so each key must stand on its own line.
  // The offsets are then compared to check the order.
  const std::size_t count = written.find("\t<retryCount>3</retryCount>\n");
  const std::size_t delay = written.find("\t<retryDelay>2</retryDelay>\n");
  const std::size_t resolve = written.find("<resolve");
  ASSERT_NE(video, std::string::npos);
  ASSERT_NE(count, std::string::npos);
  ASSERT_NE(delay, std::string::npos);
  EXPECT_LT(video, count);
  EXPECT_LT(count, delay);
  EXPECT_LT(delay, resolve);

  struct Case {
    const char16_t* body;
    std::int32_t count, delay;
  };
  // A count of 0 is a value of its own and must not be mistaken for a missing key, which would
  // give 3. Key names are matched without regard to letter case.
  const Case cases[] = {
      {u"<retryCount>5</retryCount><retryDelay>1</retryDelay>", 5, 1},
      {u"<retryCount>0</retryCount>", 0, 2},
      {u"<RETRYDELAY>30</RETRYDELAY>", 3, 30},
      {u"<webPort>8080</webPort>", 3, 2},  // a file from before the retries
  };
  for (const Case& c : cases) {
    const std::u16string text = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<config version=\"1.0\">" +
                                std::u16string(c.body) + u"</config>\n";
    writeBytes(file, toUtf8(text));
    const UploadConfig read = UploadConfig::load(path);
    EXPECT_EQ(read.retryCount, c.count) << toUtf8(c.body);
    EXPECT_EQ(read.retryDelay, c.delay) << toUtf8(c.body);
    // Reading never rewrites a readable file.
    EXPECT_EQ(readBytes(file), toUtf8(text));
  }
}

// The connection limit per server: written with its default after the retry
// keys, read when present, its default in a file from before it.
TEST(UploadConfigFile, MaxConnectionsKey) {
  TempDir dir;
  const std::string file = dir.path + "/config.xml";
  const std::u16string path = fromUtf8(file);
  EXPECT_EQ(UploadConfig::load(path).maxConnections, 2);
  const std::string written = fileText(file);
  const std::size_t delay = written.find("\t<retryDelay>2</retryDelay>\n");
  const std::size_t limit = written.find("\t<maxConnections>2</maxConnections>\n");
  ASSERT_NE(limit, std::string::npos);
  EXPECT_LT(delay, limit);
  EXPECT_LT(limit, written.find("<resolve"));
  for (const auto& [body, want] : {std::pair<const char16_t*, int>{u"<maxConnections>5</maxConnections>", 5},
                                   {u"<retryCount>1</retryCount>", 2}}) {
    writeBytes(file, toUtf8(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<config version=\"1.0\">" +
                            std::u16string(body) + u"</config>\n"));
    EXPECT_EQ(UploadConfig::load(path).maxConnections, want) << toUtf8(body);
  }
}

// The built-in servers may be WebDAV servers: ftpProtocol "dav" or "davs"
// is kept through a save and read back, and the built-in records carry it.
TEST(UploadConfigFile, FtpProtocolNamesWebDav) {
  TempDir dir;
  const std::string file = dir.path + "/config.xml";
  const std::u16string path = fromUtf8(file);
  for (const char16_t* protocol : {u"dav", u"davs"}) {
    UploadConfig config;
    config.ftpProtocol = protocol;
    config.ftpPort = 8443;
    ASSERT_EQ(config.save(path), XmlError::None);
    EXPECT_NE(fileText(file).find("\t<ftpProtocol>" + toUtf8(protocol) + "</ftpProtocol>\n"), std::string::npos);
    const UploadConfig back = UploadConfig::load(path);
    EXPECT_EQ(back.ftpProtocol, protocol);
    for (int i = 0; i < 2; ++i) {
      const ServerEntry e = back.builtinServer(i);
      EXPECT_EQ(protocolOf(e.protocol), protocol == std::u16string(u"dav") ? ServerProtocol::Dav : ServerProtocol::Davs);
      EXPECT_EQ(e.port, 8443);
    }
  }
}

// config.xml holds passwords: a wider existing file is narrowed to 0600 when
// read (its content untouched); one read only in part keeps a copy aside
// before the first save replaces it; a folder in its place is never written.
TEST(UploadConfigFile, ModeNarrowedDamagedCopiedAndFolderLeftAlone) {
  TempDir dir;
  const std::string file = dir.path + "/config.xml";
  const std::u16string path = fromUtf8(file);
  const std::string whole = toUtf8(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<config version=\"1.0\">"
                                   u"<webPort>8080</webPort><ftpHost>files.example</ftpHost></config>\n");
  for (const unsigned mode : {0644u, 0666u, 0640u, 0604u}) {
    writeBytes(file, whole);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    EXPECT_EQ(UploadConfig::load(path).webPort, 8080);
    EXPECT_EQ(modeOf(file), mode & 0600) << std::oct << mode;
    EXPECT_EQ(readBytes(file), whole);
  }

  // Cut inside the second key: the first is read, the second takes its
  // default; nothing is written at load, the pinning save keeps a copy.
  const std::string cut = whole.substr(0, whole.find("files.ex"));
  writeBytes(file, cut);
  UploadConfig damaged = UploadConfig::load(path);
  EXPECT_EQ(damaged.webPort, 8080);
  EXPECT_EQ(readBytes(file), cut);
  EXPECT_TRUE(dir.names("config.xml.bad-").empty());
  damaged.ftpFingerprint = u"sha256:00";
  EXPECT_EQ(damaged.save(path), XmlError::None);
  const auto aside = dir.names("config.xml.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readBytes(dir.file(aside[0])), cut);
  EXPECT_EQ(modeOf(dir.file(aside[0])), 0600u);
  EXPECT_EQ(UploadConfig::load(path).ftpFingerprint, u"sha256:00");
  damaged.save(path);
  EXPECT_EQ(dir.names("config.xml.bad-").size(), 1u) << "copied once";

  // A folder named config.xml: defaults in memory, nothing written there.
  TempDir other;
  ASSERT_EQ(::mkdir(other.file("config.xml").c_str(), 0700), 0);
  UploadConfig folder = UploadConfig::load(other.wide("config.xml"));
  EXPECT_EQ(folder.webPort, 80);
  EXPECT_EQ(folder.save(other.wide("config.xml")), XmlError::CannotCreate);
  EXPECT_EQ(other.names(), std::vector<std::string>{"config.xml"});
}

TEST(UploadConfigFile, CommandLinesSplitWithoutAShell) {
  // The two blanks before -frames:v must not produce an empty argument.
  EXPECT_EQ(splitCommandLine(u"ffmpeg -i /dev/video0  -frames:v 1 %o"),
            (std::vector<std::u16string>{u"ffmpeg", u"-i", u"/dev/video0", u"-frames:v", u"1", u"%o"}));
  // Quotes of either kind group words and are removed. The semicolon and $(id) stay plain text,
  // since no shell ever sees the line.
  EXPECT_EQ(splitCommandLine(u"cam \"a b\" 'c; rm -rf x' $(id)"),
            (std::vector<std::u16string>{u"cam", u"a b", u"c; rm -rf x", u"$(id)"}));
  // An empty pair of quotes is the way to pass an empty argument, so it may not vanish.
  EXPECT_EQ(splitCommandLine(u"x \"\""), (std::vector<std::u16string>{u"x", u""}));
  // Built without any file, so the commands split here are the built-in defaults.
  const UploadConfig c;
  EXPECT_EQ(c.photoArguments().back(), u"%o");
  EXPECT_EQ(c.videoArguments().front(), u"ffmpeg");
}

}  // namespace
}  // namespace fv::test
