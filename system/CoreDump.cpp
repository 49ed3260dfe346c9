/*
 * Switches the process-wide dumpable flag; a nested ShownToPeers finds it already on and leaves
 * marking to the outer one.
 */
#include "system/CoreDump.h"

#include <sys/prctl.h>

namespace fv {

bool keepOutOfCoreDumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

ShownToPeers::ShownToPeers() : wasMarked_(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0) {
  if (wasMarked_) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

ShownToPeers::~ShownToPeers() {
  if (wasMarked_) keepOutOfCoreDumps();
}

}  // namespace fv
