// The helper-program clipboard against helpers of the test's own: small
// scripts that keep the text in a file as xclip and wl-copy keep it in a
// process. A copy is reported only when the reader gives the text back.
#include "desktop/DesktopClipboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace fv {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DesktopClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fv-clip-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // A script in the test's folder.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Helpers that keep the clipboard in dir/clip and the primary selection
  // in dir/primary; `setBody` replaces the setter's work when given.
  ClipboardHelpers helpers(const std::string& setBody = {}) {
    ClipboardHelpers h;
    h.setClipboard = {script("set", setBody.empty() ? "cat > \"$0.d/$1\"" : setBody), "clip"};
    h.setPrimary = {dir + "/set", "primary"};
    h.getClipboard = {script("get", "cat \"$0.d/$1\""), "clip"};
    h.getPrimary = {dir + "/get", "primary"};
    h.package = "test-helpers";
    ::mkdir((dir + "/set.d").c_str(), 0755);
    ::symlink((dir + "/set.d").c_str(), (dir + "/get.d").c_str());
    return h;
  }
  // A fallback that records what it was given.
  ClipboardBackend recordingFallback() {
    ClipboardBackend b;
    b.setText = [this](const std::string& t) {
      fallbackText = t;
      return true;
    };
    b.getText = [this] { return fallbackText; };
    return b;
  }

  std::string dir;
  std::string fallbackText;
  std::string fallbackPrimary;
};

TEST_F(DesktopClipboard, PlacesTheTextExactlyOnBothSelectionsWithoutAShell) {
  ClipboardBackend clip = helperClipboardBackend(helpers(), recordingFallback(),
                                                 [this](const std::string& t) {
                                                   fallbackPrimary = t;
                                                   return true;
                                                 });
  // Shell syntax, quotes, CR LF and Cyrillic reach the helper as bytes.
  const std::string text = "фото.jpg - 29K\r\nhttp://x/$(touch " + dir + "/pwned);'\"`id`";
  ASSERT_TRUE(clip.setText(text));
  EXPECT_EQ(readAll(dir + "/set.d/clip"), text);
  EXPECT_EQ(readAll(dir + "/set.d/primary"), text);
  EXPECT_NE(::access((dir + "/pwned").c_str(), F_OK), 0);
  // The fallback (SDL's clipboard) is left alone when the helpers work.
  EXPECT_TRUE(fallbackText.empty());
  EXPECT_TRUE(fallbackPrimary.empty());
}

TEST_F(DesktopClipboard, AHelperThatFailsOrKeepsSomethingElseIsNoCopy) {
  struct Case {
    const char* what;
    const char* setBody;
  };
  const Case cases[] = {
      {"exit code 1", "cat > /dev/null; exit 1"},
      {"killed by a signal", "kill -9 $$"},
      {"keeps another text", "cat > /dev/null; printf other > \"$0.d/$1\""},
      {"keeps nothing", "cat > /dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf '" + dir + "'/*").c_str());
    ClipboardBackend clip = helperClipboardBackend(helpers(c.setBody), recordingFallback(), {});
    EXPECT_FALSE(clip.setText("http://link"));
    EXPECT_TRUE(fallbackText.empty());
  }
}

TEST_F(DesktopClipboard, TheHolderKeepsNoDescriptorOfOursAndDoesNotHoldTheCopyUp) {
  // A descriptor without close-on-exec, as a library might leave one.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // The setter lists its descriptors, then leaves a holder in the
  // background that lives on, as xclip and wl-copy do.
  ClipboardBackend clip = helperClipboardBackend(
      helpers("cat > \"$0.d/$1\"; ls /proc/$$/fd > \"$0.d/fds-$1\"; (sleep 30 </dev/null >/dev/null 2>&1 &)"),
      recordingFallback(), {});
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(clip.setText("http://link"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // (The shell keeps its script open on a descriptor of its own.)
  std::istringstream fds(readAll(dir + "/set.d/fds-clip"));
  std::string fd;
  int seen = 0;
  while (fds >> fd) {
    ++seen;
    EXPECT_NE(std::atoi(fd.c_str()), leaked) << "descriptor " << fd;
  }
  EXPECT_GE(seen, 3);
  ::close(leaked);
}

TEST_F(DesktopClipboard, AMissingHelperFallsBackToSdlAndSaysSoOnce) {
  ClipboardHelpers h = helpers();
  h.setClipboard[0] = dir + "/no-such-helper";
  ::testing::internal::CaptureStderr();
  ClipboardBackend clip = helperClipboardBackend(h, recordingFallback(), [this](const std::string& t) {
    fallbackPrimary = t;
    return true;
  });
  ASSERT_TRUE(clip.setText("one"));
  ASSERT_TRUE(clip.setText("two"));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fallbackText, "two");
  EXPECT_EQ(fallbackPrimary, "two");
  EXPECT_NE(said.find("no-such-helper is not installed (package test-helpers)"), std::string::npos) << said;
  EXPECT_EQ(said.find("ferrovox:"), said.rfind("ferrovox:")) << said;
  // Pasting reads the fallback's text.
  EXPECT_EQ(clip.getText(), "two");
}

TEST(ClipboardHelpersTable, EachSessionUsesItsOwnToolsWithTextTypes) {
  const ClipboardHelpers x = ClipboardHelpers::forSession(DesktopSession::X11);
  EXPECT_EQ(x.setClipboard, (std::vector<std::string>{"xclip", "-selection", "clipboard", "-in"}));
  EXPECT_EQ(x.setPrimary, (std::vector<std::string>{"xclip", "-selection", "primary", "-in"}));
  const ClipboardHelpers w = ClipboardHelpers::forSession(DesktopSession::Wayland);
  EXPECT_EQ(w.setClipboard[0], "wl-copy");
  EXPECT_EQ(w.setPrimary[1], "--primary");
  EXPECT_EQ(w.package, "wl-clipboard");
  EXPECT_FALSE(findOnPath("sh").empty());
  EXPECT_TRUE(findOnPath("fv-no-such-program-anywhere").empty());
}

}  // namespace
}  // namespace fv
