// The core-dump mark and the short unmarking for a peer that looks at the
// process through /proc.
#include <sys/prctl.h>

#include <gtest/gtest.h>

#include "system/CoreDump.h"

namespace fv {
namespace {

bool dumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1; }

TEST(CoreDump, ShownToPeersUnmarksAMarkedProcessOnlyWhileItLivesAndLeavesAnUnmarkedOneAlone) {
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  ASSERT_TRUE(keepOutOfCoreDumps());
  ASSERT_FALSE(dumpable());
  {
    const ShownToPeers shown;
    EXPECT_TRUE(dumpable());
  }
  EXPECT_FALSE(dumpable());

  // Not marked: not marked afterwards either.
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  {
    const ShownToPeers shown;
    EXPECT_TRUE(dumpable());
  }
  EXPECT_TRUE(dumpable());
}

}  // namespace
}  // namespace fv
