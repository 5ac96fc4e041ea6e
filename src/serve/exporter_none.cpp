// The exporter where this build has no HTTP server (Windows).
#include <cstdio>

#include "serve/exporter.h"

namespace orvane::serve {

int Serve(const ServeOptions&) {
  std::fprintf(stderr, "orvane: serve is not built for this system; it runs on Linux\n");
  return 1;
}

}  // namespace orvane::serve
