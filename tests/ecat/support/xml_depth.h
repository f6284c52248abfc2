// The deepest element nesting of a parsed XML tree (the root is 1), walked
// without recursion: what the parser descended to while it built the tree.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace ecattest {

inline size_t XmlDepth(const TiXmlNode* top) {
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

}  // namespace ecattest
