// "project.json" as a load reads it from an archive: decoded, taken into a
// fresh session, then saved again. What a load accepted must save, and what
// that save wrote must load again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "core/persistence/ProjectDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto document = decodeProjectDocument(text);
  if (!document) return 0;
  TessalyDAWStateBase state;
  takeInProjectDocument(state, std::move(document).value());
  const std::string saved = encodeProjectDocument(takeProjectDocument(state));
  const auto reloaded = decodeProjectDocument(saved);
  fuzz::check(reloaded.ok(),
              "a saved project does not load again: " + (reloaded.ok() ? std::string() : reloaded.error()));
  return 0;
}
