// Seeds for the slot I/O JSON reader: board and channel parameter texts.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const char* texts[] = {
      "{\"module_id\": 657457152}",
      "{\"rt\": \"+/-10V\", \"vf\": \"ADC\"}",
      "{\"a\": [1, 2.5e3, -4, true, false, null, \"x\\u0041\\n\"], \"b\": {\"c\": {}}}",
      "{\"a\": [1,], \"a\": }",
      // Analog channel parameters: range texts of every family, both value
      // formats, a value format that is not a text, a range that is not one.
      "{\"rt\":\"+/-5V\",\"vf\":\"ADC\"}",
      "{\"rt\": \"4~20mA\", \"vf\": \"mA\"}",
      "{\"rt\":\"0~20mA\",\"vf\":1}",
      "{\"rt\":\"+/-1.25V\"}",
      "{\"vf\":\"ADC\",\"rt\":[\"+/-10V\"]}",
      "{\"rt\":\"+/-10V\\u0000x\",\"rt\":\"0~5V\"}",
  };
  int i = 0;
  for (const char* t : texts) {
    std::string path = std::string(argv[1]) + "/slot_io_json_" + std::to_string(i++);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fputs(t, f);
      std::fclose(f);
    }
  }
  return 0;
}
