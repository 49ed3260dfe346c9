// Resources compiled into the program: the PNG pictures (ids 1304 to 1331 and
// the application icon 101).
#pragma once

#include <cstddef>

namespace fv {

inline constexpr int kAppIconId = 101;

struct ResourceBytes {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// The bytes of PNG resource id; {nullptr, 0} when the program has none.
ResourceBytes findPngResource(int id);

// The generated table, ended by an entry of id 0.
struct PngResource {
  int id;
  const unsigned char* data;
  std::size_t size;
};
extern const PngResource kPngResources[];

}  // namespace fv
