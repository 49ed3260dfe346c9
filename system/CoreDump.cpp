#include "system/CoreDump.h"

#include <sys/prctl.h>

namespace fv {

bool keepOutOfCoreDumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace fv
