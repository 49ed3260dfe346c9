// config.xml: defaults written with mode 0600, missing keys defaulted, an
// unreadable file kept aside, and command lines split without a shell.
#include "stores/UploadConfig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/Resolver.h"
#include "tests/stores/StoreTestSupport.h"
#include "text/Text.h"

namespace fv::test {
namespace {

TEST(UploadConfigFile, DefaultsWrittenKeysMissingAndUnreadableFile) {
  TempDir dir;
  const std::u16string path = fromUtf8(dir.path() + "/config.xml");
  const UploadConfig fresh = UploadConfig::load(path);
  EXPECT_EQ(fresh.default0Password, u"819wuna306kel47");
  EXPECT_EQ(fresh.default1User, u"ferrovox-public");
  EXPECT_EQ(fresh.ftpPort, 21);
  EXPECT_EQ(fresh.webPort, 80);
  EXPECT_EQ(fresh.linkPrefix, u"http://" + fresh.webHost + u"/");
  EXPECT_EQ(fresh.uploadSuffix, u"." + fresh.webHost);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/config.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string written = readBytes(dir.path() + "/config.xml");
  ASSERT_GT(written.size(), 2u);
  EXPECT_EQ(written.substr(0, 2), "\xFF\xFE");

  // A file of a few keys: the others take their defaults.
  const std::u16string text =
      u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<config version=\"1.0\">\n\t<webPort>8080</webPort>\n"
      u"\t<ftpHost>files.example</ftpHost>\n\t<resolve>\n\t\t<entry>tessarin.example=127.0.0.1</entry>\n"
      u"\t\t<entry>broken</entry>\n\t</resolve>\n</config>\n";
  writeBytes(dir.path() + "/config.xml", toUtf8(text));
  const UploadConfig some = UploadConfig::load(path);
  EXPECT_EQ(some.webPort, 8080);
  EXPECT_EQ(some.ftpHost, u"files.example");
  EXPECT_EQ(some.default0User, u"velmorant");
  EXPECT_EQ(some.builtinServer(0).ftp, u"files.example");
  EXPECT_EQ(some.builtinServer(1).name, u"default_1");
  EXPECT_EQ(some.builtinServer(1).password, u"kwetBa5518067Lumo");
  ASSERT_EQ(some.resolve.size(), 2u);
  EXPECT_EQ(some.applyResolveOverrides(), 1);
  setResolveOverrides({});

  // Unreadable: kept aside, a fresh file written.
  writeBytes(dir.path() + "/config.xml", "this is not xml at all <<<");
  const UploadConfig again = UploadConfig::load(path);
  EXPECT_EQ(again.webPort, 80);
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("config.xml.bad-", 0) == 0) {
      ++aside;
      EXPECT_EQ(readBytes(entry.path().string()), "this is not xml at all <<<");
    }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(UploadConfig::load(path).webHost, again.webHost);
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
