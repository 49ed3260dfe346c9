/*
 * Checks how a command text is split at its dashes, turned into a mode and a destination, and
 * carried out. The split has its own rules, tested first, because the parser's results follow from
 * them. The handling tests fill a CommandTextHost with callbacks that log their calls, so a single
 * list shows both which steps ran and in what order: clear the camera source, obtain a picture,
 * start the upload. A step that yields no picture ends the chain.
 */
#include "shell/CommandText.h"

#include <gtest/gtest.h>

#include "system/Message.h"
#include "text/Text.h"

namespace fv {
namespace {

// Fields count from 0 and end at the next separator, but the search for it skips a field's first
// character. In cmd--x field 0 is "cmd", field 1 starts at the second dash and therefore reads
// "-x". A position at the end of the text gives nothing, not an empty field.
TEST(CommandField, FieldRules) {
  struct Case { std::u16string text; int n; std::optional<std::u16string> field; } cases[] = {
      {u"cmd-camera-1-default_0", 0, u"cmd"},
      {u"cmd-camera-1-default_0", 3, u"default_0"},
      {u"cmd-camera-1-default_0", 4, std::nullopt},
      {u"cmd--x", 1, u"-x"},          // the first character always belongs to the field
      {u"-a", 0, u"-a"},
      {u"cmd-camera-1-", 3, std::nullopt},  // a field never starts at the end
      {u"", 0, std::nullopt},
      {u"a-b-c", 2, u"c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commandField(c.text, u'-', c.n), c.field) << toUtf8(c.text) << " field " << c.n;
}

// The destination is field 3 alone, so my-server-x is cut to "my". The mode is read as a leading
// number: " 7x" skips the space and stops at x, giving 7, and "photo" gives 0.
TEST(CommandText, ParsesModeAndDestination) {
  struct Case { std::u16string text; std::int32_t mode; std::u16string destination; } cases[] = {
      {u"cmd-camera-1-default_0", 1, u"default_0"},
      {u"cmd-camera-1-default_0 ", 1, u"default_0"},  // one trailing space dropped
      {u"cmd-camera-0-Tessarin", 0, u"Tessarin"},
      {u"cmd-camera-2-default_1", 2, u"default_1"},
      {u"cmd-camera-1-my-server-x", 1, u"my"},
      {u"cmd-camera-1-default_0-extra", 1, u"default_0"},
      {u"cmd-camera-photo-default_0", 0, u"default_0"},  // no digits: video
      {u"cmd-camera- 7x-default_0", 7, u"default_0"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseCommandText(c.text);
    ASSERT_TRUE(parsed) << toUtf8(c.text);
    EXPECT_EQ(parsed->mode, c.mode) << toUtf8(c.text);
    EXPECT_EQ(parsed->destination, c.destination) << toUtf8(c.text);
  }
}

// Refused are a missing or empty destination, prefix words in another case, and a destination of
// 300 characters.
TEST(CommandText, MalformedTextsAreRefused) {
  const std::u16string bad[] = {
      u"cmd-camera-1-", u"cmd-camera-1", u"CMD-camera-1-default_0", u"cmd-Camera-1-default_0",
      u"", u"cmd", u"cmd-camera", u"cmd-camera-1-default_0  " /* two spaces: the second stays */,
      std::u16string(u"cmd-camera-1-") + std::u16string(300, u'x'),
  };
  for (const auto& text : bad) {
    // This entry of the list does parse: one of its two spaces is dropped and the other becomes
    // part of the destination, so it is checked apart and skips the refusal below.
    if (text == u"cmd-camera-1-default_0  ") {
      // Only one space is removed; the destination keeps the other.
      const auto parsed = parseCommandText(text);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->destination, u"default_0 ");
      continue;
    }
    EXPECT_FALSE(parseCommandText(text)) << toUtf8(text);
  }
}

TEST(CommandText, HandlingCapturesThenUploads) {
  setMessagesToStderr(false);
  takeShownMessages();
  std::vector<std::string> calls;
  CommandTextHost host;
  host.clearCameraSource = [&] { calls.push_back("clear"); };
  // The callback logs the mode it receives, which shows that the 1 in the text reaches the camera
  // unchanged.
  host.capture = [&](std::int32_t mode) -> std::optional<std::u16string> {
    calls.push_back("capture " + std::to_string(mode));
    return u"/pics/a.jpg";
  };
  host.startUpload = [&](const std::u16string& path, const std::u16string& dest) {
    calls.push_back("upload " + toUtf8(path) + " " + toUtf8(dest));
  };
  onCommandText(u"cmd-camera-1-default_0", host);
  EXPECT_EQ(calls, (std::vector<std::string>{"clear", "capture 1", "upload /pics/a.jpg default_0"}));
  EXPECT_TRUE(takeShownMessages().empty());

  calls.clear();
  // The replacement returns nothing and logs nothing, so "clear" is the one entry expected.
  host.capture = [&](std::int32_t) -> std::optional<std::u16string> { return std::nullopt; };
  onCommandText(u"cmd-camera-0-Tessarin", host);
  EXPECT_EQ(calls, (std::vector<std::string>{"clear"}));  // cancelled: no upload, no message
  EXPECT_TRUE(takeShownMessages().empty());

  calls.clear();
  // The text is parsed before the host is touched: a malformed one does not even clear the camera
  // source, and the user gets a message.
  onCommandText(u"cmd-camera-1", host);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{u"неправильная команда"});
}

TEST(CommandText, ScreenTextsAskForAScreenshotToTheirDestination) {
  struct Case {
    std::u16string text;
    std::optional<std::u16string> destination;  // nothing: refused
  } cases[] = {
      {u"cmd-screen-default_0", u"default_0"},
      {u"cmd-screen-Tessarin ", u"Tessarin"},  // one trailing space dropped
      {u"cmd-screen-my-server", u"my"},       // a name ends at its first "-"
      {u"cmd-screen-", std::nullopt},
      {u"cmd-screen", std::nullopt},
      {u"cmd-Screen-default_0", std::nullopt},
      {u"CMD-screen-default_0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseCommandText(c.text);
    // An ASSERT, because the code below dereferences both optionals; for a refused row the loop
    // goes on before it does.
    ASSERT_EQ(parsed.has_value(), c.destination.has_value()) << toUtf8(c.text);
    if (!parsed) continue;
    EXPECT_TRUE(parsed->screen) << toUtf8(c.text);
    EXPECT_EQ(parsed->destination, *c.destination) << toUtf8(c.text);
  }
  EXPECT_FALSE(parseCommandText(u"cmd-camera-1-default_0")->screen);

  setMessagesToStderr(false);
  takeShownMessages();
  std::vector<std::string> calls;
  CommandTextHost host;
  host.clearCameraSource = [&] { calls.push_back("clear"); };
  // Logs "camera" so that a screen text sent down the camera path would show in the list of calls.
  host.capture = [&](std::int32_t) -> std::optional<std::u16string> {
    calls.push_back("camera");
    return std::nullopt;
  };
  // The screenshot callback captures this by reference, so resetting it later makes the next call
  // return nothing.
  std::optional<std::u16string> shot = u"/pics/Снимок.png";
  host.screenshot = [&] {
    calls.push_back("screenshot");
    return shot;
  };
  host.startUpload = [&](const std::u16string& path, const std::u16string& dest) {
    calls.push_back("upload " + toUtf8(path) + " " + toUtf8(dest));
  };
  onCommandText(u"cmd-screen-default_1", host);
  EXPECT_EQ(calls, (std::vector<std::string>{"clear", "screenshot", "upload /pics/Снимок.png default_1"}));
  // A refused or cancelled screenshot (already reported) uploads nothing.
  calls.clear();
  shot.reset();
  onCommandText(u"cmd-screen-default_1", host);
  EXPECT_EQ(calls, (std::vector<std::string>{"clear", "screenshot"}));
  EXPECT_TRUE(takeShownMessages().empty());
}

}  // namespace
}  // namespace fv
