// Writes retain files saved by the machine of the retain fuzz target, with
// values of every kind and WSTRINGs in table 41 and the structured area.
#include <cstdio>
#include <cstring>
#include <string>

#include "vm_sections.h"
#include "z8/codefile.h"
#include "z8/retain.h"
#include "z8/vmbuild.h"
#include "z8/wstring.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::string dir = argv[1];
  z8test::Bytes code = z8test::RetainApp(0x5EED).build();
  for (int variant = 0; variant < 3; ++variant) {
    uint16_t error = 0;
    Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{code.data(), code.size()}, &error);
    if (!db) return 1;
    z8_wr32(z8_element(db, Z8T_VAR32, 1), 0x1234 + variant);
    if (variant > 0) {
      const char16_t text[] = u"Wert";
      VmStringAssign(db, z8_element(db, Z8T_WSTRING_IDS, 1), text, 4);
      auto* area = static_cast<uint8_t*>(z8_table(db, Z8T_STRUCT));
      VmStringAssign(db, area + 16 + 4 * variant, text, static_cast<uint32_t>(variant));
    }
    std::string path = dir + "/seed" + std::to_string(variant) + ".ret";
    if (SaveRetainFile(db, path.c_str()) != 0) return 1;
    VmReleaseMachine(db);
  }
  return 0;
}
