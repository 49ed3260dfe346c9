/*
 * Checks the split of a path into the name after its last slash and the part up to it, for UTF-16
 * and for byte strings.
 */
#include "text/PathParts.h"

#include <string>

#include <gtest/gtest.h>

namespace fv {
namespace {

// The slash stays with the front part. A path that ends in one has an empty name, and a path
// without one is all name with an empty front.
TEST(PathParts, SplitAtTheLastSlash) {
  struct Case {
    std::u16string path, after, upTo;
  } cases[] = {
      {u"/home/anna/a.jpg", u"a.jpg", u"/home/anna/"},
      {u"a.jpg", u"a.jpg", u""},
      {u"/home/", u"", u"/home/"},
      {u"", u"", u""},
      {u"/", u"", u"/"},
      {u"/ferrovox", u"ferrovox", u"/"},
      {u"//a//b", u"b", u"//a//"},
      {u"/дом/Фото 1.jpg", u"Фото 1.jpg", u"/дом/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(afterLastSlash(c.path), c.after) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(upToLastSlash(c.path), c.upTo);
    // The two halves always make the whole path again.
    EXPECT_EQ(std::u16string(upToLastSlash(c.path)) + std::u16string(afterLastSlash(c.path)), c.path);
  }
}

TEST(PathParts, BytePathsSplitTheSameWay) {
  // Bytes that are not UTF-8 are split like any others.
  EXPECT_EQ(afterLastSlash(std::string_view("/tmp/caf\xE9/\xFF.png")), "\xFF.png");
  // The split looks for the slash byte alone, so \xE9 and \xFF pass through without being decoded
  // or replaced.
  EXPECT_EQ(upToLastSlash(std::string_view("/tmp/caf\xE9/\xFF.png")), "/tmp/caf\xE9/");
  EXPECT_EQ(afterLastSlash(std::string_view("led0")), "led0");
  EXPECT_EQ(upToLastSlash(std::string_view("led0")), "");
}

}  // namespace
}  // namespace fv
