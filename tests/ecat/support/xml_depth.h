// The shape of a parsed XML tree, walked without recursion: the deepest
// element nesting (the root is 1), what the parser descended to while it
// built the tree, and the most attributes any element holds. Also the text
// the deep-nesting tests build their documents from.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ecattest {

struct XmlShape {
  size_t depth = 0;
  size_t attributes = 0;
};

inline XmlShape XmlShapeOf(const TiXmlNode* top) {
  XmlShape shape;
  std::vector<std::pair<const TiXmlNode*, size_t>> todo{{top, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
      size_t d = depth;
      if (const TiXmlElement* e = c->ToElement()) {
        ++d;
        size_t n = 0;
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++n;
        if (n > shape.attributes) shape.attributes = n;
      }
      if (d > shape.depth) shape.depth = d;
      todo.emplace_back(c, d);
    }
  }
  return shape;
}

inline size_t XmlDepth(const TiXmlNode* top) { return XmlShapeOf(top).depth; }

// `s` written `n` times, e.g. Repeat("<a>", 3) == "<a><a><a>".
inline std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace ecattest
