/*
 * Finds embedded picture bytes by scanning the table; id 0, its end mark, never matches.
 */
#include "resources/Resources.h"

namespace fv {

ResourceBytes findPngResource(int id) {
  if (id == 0) return {};
  for (const PngResource* r = kPngResources; r->id != 0; ++r)
    if (r->id == id) return ResourceBytes{r->data, r->size};
  return {};
}

}  // namespace fv
