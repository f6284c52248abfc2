// Writes documents for the XML parse target: declarations, comments,
// entities, attributes, nesting and the limits of names, values and depth.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::string dir = argv[1];
  std::string deep;
  // Each pass wraps the previous text in one more element, so the result is 256 nested elements of
  // 7 bytes each, 1792 bytes.
  for (int i = 0; i < 256; ++i) deep = "<n>" + deep + "</n>";
  const std::string docs[] = {
      "<a x=\"1\">hi</A>",
      "<?xml version=\"1.0\"?><!-- c --><a><b/></a>",
      "<!DOCTYPE r><r a=\"&lt;&quot;&apos;\" b=\"\">t1<c/>t2<!-- x -->lost<d>x &amp; y</d >t3</R>",
      "<e>a&b c&nbsp;d&toolongname;&gt;</e>",
      "<" + std::string(511, 'n') + " v=\"" + std::string(511, 'v') + "\"/>",
      "<a>" + std::string(1500, 'x') + "<b/>" + std::string(600, 'y') + "</a>",
      deep,
      "<MNU ID=\"M\">Main<MNU ID=\"12\">Item</MNU></MNU>",
  };
  int k = 0;
  for (const std::string& d : docs) {
    // The choice byte the target reads first: 0 parses from a text buffer in an arena, 1 does so
    // in a block-mode heap, 2 goes through a file.
    for (char mode : {'\0', '\1', '\2'}) {
      // k runs on across documents, so document 2 with mode 1 becomes seed7.
      std::string path = dir + "/seed" + std::to_string(k++);
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return 1;
      std::fputc(mode, f);
      std::fwrite(d.data(), 1, d.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
