// config.xml's host-name overrides ("name=address", like curl's --resolve)
// installed as the resolver's table, so tests and the demo can point the
// built-in host names at loopback.
#pragma once

#include "stores/UploadConfig.h"

namespace fv {

// Installs config's resolve entries as the process's override table; entries
// that do not read as name=address are skipped. Returns how many were taken.
int applyResolveOverrides(const UploadConfig& config);

}  // namespace fv
