// Seeds for the axis set-up file reader: set-up files, and texts whose
// quotes, entities, comments and sections hide or fake tags.
#include <cstdio>
#include <string>

// Writes each text of the table to its own file in the folder named by the first argument,
// numbered from 0 in table order. The folder must already exist: a file that cannot be opened is
// skipped, its number stays used, and the exit code is still 0.
int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const char* texts[] = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- axes -->\n<MotionConfig><Axis0><SlaveNo>1</SlaveNo>"
      "<SubAxisNo>0</SubAxisNo><PPU>1000.5</PPU><HomeMethod>35</HomeMethod><HomeSpeedSW>5</HomeSpeedSW>"
      "<HomeSpeedZR>1</HomeSpeedZR><HomeAcc>100</HomeAcc><EncoderPPR>131072</EncoderPPR><MotorPPR>10000</MotorPPR>"
      "<DiLev>1</DiLev><AccTime>200</AccTime></Axis0><Axis1><SlaveNo> 2x</SlaveNo></Axis1></MotionConfig>",
      "\xEF\xBB\xBF<MotionConfig><A><PPU><!--c-->7</PPU></A></MotionConfig>",
      "<a>&#</a>#1;<a>&#</a>#1;<a>",
      "<r v=\"&#\"#1;\"><a><a>",
      "<r v='&#x'x1;'><![CDATA[<a><a>]]><!-- <a> --><?pi <a> ?></r>",
      "<!DOCTYPE r [<!ELEMENT a ANY>]><r/>",
      "<?xml version=\"<a>\" encoding='x' standalone=yes?><MotionConfig/>",
  };
  int i = 0;
  for (const char* t : texts) {
    std::string path = std::string(argv[1]) + "/motion_config_" + std::to_string(i++);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      // Stops at the first zero byte and adds no newline, so a text with a zero inside would be
      // cut short there.
      std::fputs(t, f);
      std::fclose(f);
    }
  }
  return 0;
}
