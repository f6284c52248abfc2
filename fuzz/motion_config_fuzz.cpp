// Axis set-up files from any bytes: the bounded loader and the set-up file
// reader. The pre-scan must read the text as the parser does: whatever it
// lets through, the parser never nests deeper than the limit nor gives an
// element more attributes than the limit (the parsed tree, even of a
// refused text, holds every element and attribute the parser read).
#include <cstddef>
#include <cstdint>

#include "bounded_xml.h"
#include "motion_config.h"
#include "xml_depth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TiXmlDocument doc;
    zorvex::ParseBoundedXml(data, size, &doc);
    ecattest::XmlShape shape = ecattest::XmlShapeOf(&doc);
    if (shape.depth > zorvex::kXmlMaxDepth || shape.attributes > zorvex::kXmlMaxAttributes) __builtin_trap();
  }
  zorvex::motion::MotionConfigFile f = zorvex::motion::ReadMotionConfigBytes(data, size);
  if (f.axes > zorvex::motion::kSetupAxes) __builtin_trap();
  for (const auto& s : f.settings) {
    if (s.axis >= zorvex::motion::kSetupAxes) __builtin_trap();
  }
  return 0;
}
