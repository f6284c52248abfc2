// Axis set-up files from any bytes: the bounded loader and the set-up file
// reader. The pre-scan must read the text as the parser does: whatever it
// lets through, the parser never nests deeper than the limit (the parsed
// tree, even of a refused text, holds every element the parser entered).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bounded_xml.h"
#include "motion_config.h"

namespace {

size_t Depth(const TiXmlNode* top) {
  size_t deepest = 0;
  std::vector<std::pair<const TiXmlNode*, size_t>> todo{{top, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
      size_t d = depth + (c->ToElement() ? 1 : 0);
      if (d > deepest) deepest = d;
      todo.emplace_back(c, d);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TiXmlDocument doc;
    zorvex::ParseBoundedXml(data, size, &doc);
    if (Depth(&doc) > zorvex::kXmlMaxDepth) __builtin_trap();
  }
  zorvex::motion::MotionConfigFile f = zorvex::motion::ReadMotionConfigBytes(data, size);
  if (f.axes > zorvex::motion::kSetupAxes) __builtin_trap();
  for (const auto& s : f.settings) {
    if (s.axis >= zorvex::motion::kSetupAxes) __builtin_trap();
  }
  return 0;
}
