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
  EXPECT_EQ(some.builtinServer(0).ftp, u"files.example");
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

TEST(UploadConfigFile, CommandLinesSplitWithoutAShell) {
  EXPECT_EQ(splitCommandLine(u"ffmpeg -i /dev/video0  -frames:v 1 %o"),
            (std::vector<std::u16string>{u"ffmpeg", u"-i", u"/dev/video0", u"-frames:v", u"1", u"%o"}));
  EXPECT_EQ(splitCommandLine(u"cam \"a b\" 'c; rm -rf x' $(id)"),
            (std::vector<std::u16string>{u"cam", u"a b", u"c; rm -rf x", u"$(id)"}));
  EXPECT_EQ(splitCommandLine(u"x \"\""), (std::vector<std::u16string>{u"x", u""}));
  const UploadConfig c;
  EXPECT_EQ(c.photoArguments().back(), u"%o");
  EXPECT_EQ(c.videoArguments().front(), u"ffmpeg");
}

}  // namespace
}  // namespace fv::test
