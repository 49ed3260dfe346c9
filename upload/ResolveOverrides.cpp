/*
 * Parses the configured host-name entries in their order and hands the resolver the whole list in
 * one call, even when it is empty.
 */
#include "upload/ResolveOverrides.h"

#include "net/Resolver.h"
#include "text/Text.h"

#include <string>
#include <utility>
#include <vector>

namespace fv {

int applyResolveOverrides(const UploadConfig& config) {
  std::vector<ResolveOverride> table;
  for (const std::u16string& entry : config.resolve) {
    ResolveOverride o;
    if (parseResolveOverride(toUtf8(entry), &o)) table.push_back(std::move(o));
  }
  // Counted before the move below, after which table's size can't be relied on.
  const int taken = static_cast<int>(table.size());
  setResolveOverrides(std::move(table));
  return taken;
}

}  // namespace fv
