// Parses any text as an XML document, from a text buffer or from a file of
// the scratch folder, in an arena or a block-mode heap. A text that parses
// must write, parse and write again to the same bytes, and freeing every
// tree must bring the node count back to 0; a text that does not must leave
// no node behind.
//
// Input: u8 choice (bit 0 block mode, bit 1 from a file), then the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "txb_app.h"
#include "z8std/library.h"
#include "z8std/xml.h"

namespace {

std::string Written(Z8STR_DBTABLE* db, uint32_t node, bool* ok) {
  uint32_t t = TxbNew(db, 32, nullptr);
  std::string out;
  *ok = t && XmlWriteTxb(db, node, t);
  if (*ok) {
    out.resize(TxbLength(db, t) + 1);
    out.resize(TxbGetData(db, t, out.data(), static_cast<uint32_t>(out.size())));
  }
  TxbFree(db, t);
  return out;
}

uint32_t ParseText(Z8STR_DBTABLE* db, const std::string& text) {
  uint32_t t = TxbNew(db, 0, text.c_str());
  uint32_t root = t ? XmlParseTxb(db, t) : 0;
  TxbFree(db, t);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  UseScratchFolder(argc, argv);
  z8std::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  InScratchFolder files;
  uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  z8test::TxbApp app((mode & 1) ? -1 : (1 << 20));
  Z8STR_DBTABLE* db = app.db();
  if (!db) return 0;
  Z8VmStatus* st = app.status();

  uint32_t root = 0;
  if (mode & 2) {
    FILE* f = std::fopen("in.xml", "wb");
    if (!f) return 0;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    root = XmlParseFile(db, "in.xml");
  } else {
    // A text buffer's text ends at its first zero byte.
    root = ParseText(db, text.c_str());
  }
  if (root == 0) {
    if (st->xmlNodeCount != 0 || (st->lastXmlError != 7 && st->lastXmlError != 5)) std::abort();
    return 0;
  }
  if (st->lastXmlError != 0) std::abort();
  bool ok = false;
  std::string first = Written(db, root, &ok);
  if (!ok) std::abort();
  uint32_t again = ParseText(db, first);
  if (again == 0) {
    if (st->lastXmlError != 5) std::abort();  // only room may run out
  } else {
    std::string second = Written(db, again, &ok);
    if (!ok || second != first) std::abort();
    XmlFreeDoc(db, again);
  }
  XmlFreeDoc(db, root);
  if (st->xmlNodeCount != 0) std::abort();
  return 0;
}
