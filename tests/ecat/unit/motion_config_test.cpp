// Axis set-up files: the two readers' arrays, and the card set up from a
// file command by command, with the file's edge cases.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <climits>
#include <string>
#include <vector>

#include "card_record.h"
#include "motion_config.h"
#include "motion_fixture.h"
#include "platform/paths.h"
#include "xml_depth.h"
#include "zorvex/motion_config.h"

namespace {

using ecattest::Bytes;
using ecattest::MotionCard;
using ecattest::Repeat;

// An axis element with the given settings, e.g. AxisElement({{"SlaveNo", "3"}}).
std::string AxisElement(const std::vector<std::pair<std::string, std::string>>& settings, const std::string& name = "Axis") {
  // Names and values are pasted in without escaping, so a test could hand in markup as a value.
  // Settings keep the order of the vector and a key given twice gives two elements, which the
  // tests of document order and of repeated settings depend on.
  std::string out = "<" + name + ">";
  for (const auto& [k, v] : settings) out += "<" + k + ">" + v + "</" + k + ">";
  return out + "</" + name + ">";
}

std::string Config(const std::string& axes) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- axes -->\n<MotionConfig>" + axes + "</MotionConfig>";
}

// The readers' ten outputs, with a guard entry past the 64 every array holds.
struct Arrays {
  // Starts at -1 so that a count of 0 shows a reader wrote it, on failure as well as on success.
  int16_t count = -1;
  int16_t slave[65], sub[65];
  double ppu[65], speedSW[65], speedZR[65], acc[65];
  int32_t method[65], encoder[65], motor[65];
  Arrays() {
    // The fill values differ from what the test files give, so an entry a reader did not touch can
    // be told from one it stored. Entry 64 is filled too and serves as the guard against a store
    // past the end.
    for (int i = 0; i < 65; ++i) {
      slave[i] = sub[i] = -7;
      ppu[i] = speedSW[i] = speedZR[i] = acc[i] = -7.5;
      method[i] = encoder[i] = motor[i] = -77;
    }
  }
  int32_t Read(const char* path) {
    return ECAT_OpenMotionConfig(path, &count, slave, sub, ppu, method, speedSW, speedZR, acc, encoder, motor);
  }
  int32_t ReadEx(uint16_t card, const char* path) {
    return ECAT_OpenMotionConfigEx(card, path, &count, slave, sub, ppu, method, speedSW, speedZR, acc, encoder, motor);
  }
};

class MotionConfig : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    platform::MakeFolders(env_.root() + "/Motion");
  }
  // Writes the file and answers its name as the system gives it.
  const char* File(const std::string& text, const std::string& name = "axes.xml") {
    z8test::WriteFileText(env_.root() + "/Motion/" + name, text);
    path_ = "C:\\Motion\\" + name;
    return path_.c_str();
  }
  std::string path_;
};

TEST_F(MotionConfig, ReadersFillTheFirstNineSettingsOfEachAxis) {
  card_->ClearLog();
  const char* path = File(Config(
      AxisElement({{"SlaveNo", "3"}, {"SubAxisNo", "1"}, {"PPU", "1000.5"}, {"HomeMethod", "35"}, {"HomeSpeedSW", "12.5"},
            {"HomeSpeedZR", "2.5"}, {"HomeAcc", "100"}, {"EncoderPPR", "131072"}, {"MotorPPR", "10000"},
            {"DiLev", "1"}, {"AccTime", "200"}}) +
      // The name of an axis element is not examined; a setting without content is ignored.
      AxisElement({{"SlaveNo", " 4"}, {"PPU", ""}, {"Unknown", "9"}}, "Other")));
  // Both readers take the same file, each with fresh arrays, so values left by the first cannot
  // make the second pass.
  for (int ex = 0; ex < 2; ++ex) {
    Arrays a;
    ASSERT_EQ(ex ? a.ReadEx(0, path) : a.Read(path), 0);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.slave[0], 3);
    EXPECT_EQ(a.sub[0], 1);
    EXPECT_EQ(a.ppu[0], 1000.5);
    EXPECT_EQ(a.method[0], 35);
    EXPECT_EQ(a.speedSW[0], 12.5);
    EXPECT_EQ(a.speedZR[0], 2.5);
    EXPECT_EQ(a.acc[0], 100.0);
    EXPECT_EQ(a.encoder[0], 131072);
    EXPECT_EQ(a.motor[0], 10000);
    EXPECT_EQ(a.slave[1], 4);
    // What the file does not give keeps what the caller put there.
    EXPECT_EQ(a.sub[1], -7);
    EXPECT_EQ(a.ppu[1], -7.5);
    EXPECT_EQ(a.method[2], -77);
  }
  EXPECT_TRUE(card_->Log().empty());  // the readers send nothing
}

TEST_F(MotionConfig, NumbersReadLikeTheCConversions) {
  struct Case {
    const char* text;
    int32_t integer;
    double real;
  };
  // The integer stops at the first character that cannot belong to it and saturates at the 32-bit
  // limits; the real goes on through fraction and exponent. "+3.75e2" therefore gives 3 and 375.0,
  // and "99999999999" gives INT32_MAX but keeps its full value as a real. Text without a number
  // gives 0.
  for (Case c : {Case{"12", 12, 12.0}, Case{"  -8xyz", -8, -8.0}, Case{"abc", 0, 0.0}, Case{"+3.75e2", 3, 375.0},
                 Case{"99999999999", INT32_MAX, 99999999999.0}, Case{"-99999999999", INT32_MIN, -99999999999.0},
                 Case{"\t\n7", 7, 7.0}, Case{"1,5", 1, 1.0}}) {
    EXPECT_EQ(zorvex::motion::TextToInt(c.text), c.integer) << c.text;
    EXPECT_EQ(zorvex::motion::TextToReal(c.text), c.real) << c.text;
  }
  // 16-bit settings keep the low bits of the saturated integer, as the
  // conversion to a short does.
  Arrays a;
  ASSERT_EQ(a.Read(File(Config(AxisElement({{"SlaveNo", "70000"}, {"SubAxisNo", "-1"}, {"SlaveNo", "65"}}) +
                                   AxisElement({{"SlaveNo", "70000"}})))),
            0);
  EXPECT_EQ(a.slave[0], 65);  // a setting given twice: the later value wins
  EXPECT_EQ(a.sub[0], -1);
  // 70000 - 65536 = 4464, the low 16 bits.
  EXPECT_EQ(a.slave[1], 4464);
}

// "1000.5" is 1000.5 whatever the process's locale says the decimal sign is.
TEST_F(MotionConfig, RealsReadAlikeUnderACommaDecimalLocale) {
  z8test::TempDir dir(false);
  z8test::WriteFileText(dir.file("comma.src"),
                        "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\nLC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
                        "grouping 3;3\nEND LC_NUMERIC\n");
  std::string make = "localedef -c -i " + dir.file("comma.src") + " -f ANSI_X3.4-1968 " + dir.file("comma") +
                     " >/dev/null 2>&1";
  // Only a shell that cannot be started gives -1 here. A localedef that is missing or fails
  // returns another status and shows up below, when setlocale answers null.
  if (::system(make.c_str()) == -1) GTEST_SKIP() << "localedef cannot run";
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  const char* comma = setlocale(LC_NUMERIC, "comma");
  ::unsetenv("LOCPATH");
  if (!comma) GTEST_SKIP() << "no comma-decimal locale could be made";
  // With a comma as the decimal sign strtod stops at the point and gives 1000. Without this check
  // the test could pass in the plain locale and prove nothing about the readers.
  EXPECT_EQ(strtod("1000.5", nullptr), 1000.0);  // the locale is in force
  Arrays a;
  EXPECT_EQ(a.Read(File(Config(AxisElement({{"PPU", "1000.5"}})))), 0);
  EXPECT_EQ(zorvex::motion::TextToReal("1000.5"), 1000.5);
  // The locale belongs to the whole process, so it goes back before later tests run. The checks
  // above are EXPECT and not ASSERT because an early return would skip this line.
  setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(a.ppu[0], 1000.5);
}

TEST_F(MotionConfig, FilesTheReadersRefuse) {
  struct Case {
    const char* name;
    std::string text;
    int32_t result;
  };
  // A foreign root and a root without axes are no errors to the readers: they answer 0 with no
  // axes. ECAT_McInit_Ex treats the foreign root differently and refuses it with -1027. In all six
  // cases the count becomes 0 and the arrays keep their contents.
  std::vector<Case> cases = {
      {"another root", "<Other>" + AxisElement({{"SlaveNo", "1"}}) + "</Other>", 0},
      {"no axis", Config(""), 0},
      {"no element", "<!-- nothing -->", -1027},
      {"not well-formed", "<MotionConfig><Axis></MotionConfig>", -1027},
      {"nested too deep", Config(Repeat("<a>", 20) + Repeat("</a>", 20)), -1027},
      {"empty", "", -1027},
  };
  for (const Case& c : cases) {
    Arrays a;
    EXPECT_EQ(a.Read(File(c.text)), c.result) << c.name;
    EXPECT_EQ(a.count, 0) << c.name;
    EXPECT_EQ(a.slave[0], -7) << c.name;
  }
  Arrays a;
  EXPECT_EQ(a.Read("C:\\Motion\\missing.xml"), -1027);
  EXPECT_EQ(a.count, 0);
  // The root holds 1,048,576 spaces, so the file is just over 1 MiB. It is well-formed, which
  // leaves its size as the reason for the refusal.
  z8test::WriteFileText(env_.root() + "/Motion/big.xml", Config(std::string(1u << 20, ' ')));
  EXPECT_EQ(a.Read("C:\\Motion\\big.xml"), -1027);

  // Null arguments are refused before the file is read.
  EXPECT_EQ(a.Read(nullptr), -1018);
  // Written out in full because Arrays::Read has no way to pass a null array.
  EXPECT_EQ(ECAT_OpenMotionConfig(File(Config("")), &a.count, a.slave, nullptr, a.ppu, a.method, a.speedSW,
                                  a.speedZR, a.acc, a.encoder, a.motor),
            -1018);
  // path_ names a file that reads without error, so the two results come from the card number: 16
  // is answered differently from 1.
  EXPECT_EQ(a.ReadEx(16, path_.c_str()), -1201);
  EXPECT_EQ(a.ReadEx(1, path_.c_str()), -1203);
}

TEST_F(MotionConfig, SixtyFourAxesAreReadAndASixtyFifthIsRefusedBeforeItIsStored) {
  std::string axes;
  for (int i = 0; i < 64; ++i) axes += AxisElement({{"SlaveNo", std::to_string(i + 1)}});
  Arrays a;
  ASSERT_EQ(a.Read(File(Config(axes))), 0);
  EXPECT_EQ(a.count, 64);
  EXPECT_EQ(a.slave[63], 64);
  Arrays b;
  // The first 64 axes stay stored and counted although the call fails, so a caller has to look at
  // the result and not just at the count. ECAT_McInit_Ex leaves its count alone in the same case.
  EXPECT_EQ(b.Read(File(Config(axes + AxisElement({{"SlaveNo", "99"}})))), -1102);
  EXPECT_EQ(b.count, 64);
  EXPECT_EQ(b.slave[63], 64);
  EXPECT_EQ(b.slave[64], -7);  // no entry 64
}

// ---- the card set up from a file ----

class McInitEx : public MotionConfig {
 protected:
  int32_t Init(const char* path) { return ECAT_McInit_Ex(0, path, slave_, sub_, &count_); }
  int16_t slave_[65] = {}, sub_[65] = {}, count_ = -1;
};

TEST_F(McInitEx, TheMapThenEachAxisSettingsInDocumentOrder) {
  card_->ClearLog();
  // The caller's numbers begin at 100, well away from those in the file, so 101 for axis 1 can
  // only have come from this array.
  for (int i = 0; i < 65; ++i) slave_[i] = static_cast<int16_t>(100 + i);
  const char* path = File(Config(
      AxisElement({{"SlaveNo", "7"}, {"PPU", "1000"}, {"HomeSpeedSW", "5"}, {"HomeMethod", "35"}, {"HomeSpeedZR", "2"},
            {"DiLev", "2"}, {"AccTime", "100"}, {"SubAxisNo", "1"}}) +
      // No slave number: the caller's array gives it.
      AxisElement({{"HomeAcc", "50.5"}, {"EncoderPPR", "4096"}, {"MotorPPR", "8192"}, {"DiLev", "0"}, {"HomeSpeedZR", "3"}})));
  ASSERT_EQ(Init(path), 0);
  EXPECT_EQ(count_, 2);
  EXPECT_EQ(slave_[0], 7);
  EXPECT_EQ(sub_[0], 1);
  EXPECT_EQ(slave_[1], 101);

  auto log = card_->Log();
  // One map, 64 commands of code 16, 8 of code 407, then 11 settings. SlaveNo and SubAxisNo go
  // into the map and send nothing of their own, which leaves 6 commands for the first axis and 5
  // for the second.
  ASSERT_EQ(log.size(), 1u + 64 + 8 + 11);
  // The map holds the axis count at 0, 64 slave numbers of 16 bits from 2, and the sub-axis
  // numbers from 2 + 64 * 2 = 130. Bytes not put here stay zero and are compared as well.
  Bytes map(260);
  map.Put<uint16_t>(0, 2).Put<uint16_t>(2, 7).Put<uint16_t>(4, 101).Put<uint16_t>(130, 1).Put<uint16_t>(132, 0);
  EXPECT_EQ(log[0].code, 13);
  EXPECT_EQ(log[0].params, map.v());
  for (int i = 1; i <= 64; ++i) EXPECT_EQ(log[i].code, 16);
  for (int i = 65; i < 73; ++i) EXPECT_EQ(log[i].code, 407);
  // Starts from zero bytes with the axis number in front, so an entry below lists just the fields
  // that differ from zero.
  auto block = [](uint16_t axis, size_t n) { return std::move(Bytes(n).Put<uint16_t>(0, axis)); };
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> want = {
      {15, block(0, 40).Put<double>(16, 1000.0).v()},
      {19, block(0, 40).Put<double>(16, 5.0).Put<double>(24, 0.0).v()},  // the pair as it stands
      {17, block(0, 40).Put<int32_t>(8, 35).v()},
      {19, block(0, 40).Put<double>(16, 5.0).Put<double>(24, 2.0).v()},
      {350, block(0, 8).Put<uint8_t>(2, 1).Put<uint8_t>(3, 1).Put<uint8_t>(4, 1).v()},
      {25, block(0, 40).Put<uint16_t>(4, 100).v()},
      {21, block(1, 40).Put<double>(16, 50.5).v()},
      {59, block(1, 40).Put<int32_t>(12, 4096).v()},
      {61, block(1, 40).Put<int32_t>(12, 8192).v()},
      {350, block(1, 8).v()},
      {19, block(1, 40).Put<double>(16, 0.0).Put<double>(24, 3.0).v()},  // each axis's pair starts at 0
  };
  // The settings begin at 1 + 64 + 8 = 73. Comparing in place checks their order along with their
  // contents.
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(log[73 + i].code, want[i].first) << i;
    EXPECT_EQ(log[73 + i].params, want[i].second) << i;
  }
  EXPECT_EQ(zorvex::Card(0).axisPulsesPerUnit[0], 1000.0);
}

TEST_F(McInitEx, TheFirstRefusedSettingEndsTheCall) {
  const char* path = File(Config(AxisElement({{"SlaveNo", "1"}, {"DiLev", "1"}, {"AccTime", "5"}})));
  // AccTime stands after DiLev so that there is something left to send. Code 350 being last in the
  // log shows that its command, code 25, was held back, and the card's own result comes through
  // unchanged.
  card_->SetResultForCode(350, -55);
  EXPECT_EQ(Init(path), -55);
  auto log = card_->Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().code, 350);
  EXPECT_EQ(count_, 1);  // the map was taken

  // A refused map ends it before any setting.
  card_->ClearFaults();
  card_->SetResultForCode(13, -66);
  card_->ClearLog();
  count_ = -1;
  EXPECT_EQ(Init(path), -66);
  EXPECT_EQ(card_->Log().size(), 1u);
  EXPECT_EQ(count_, -1);
}

TEST_F(McInitEx, FilesThatSetUpNothing) {
  card_->ClearLog();
  std::string axes;
  for (int i = 0; i < 64; ++i) axes += AxisElement({{"SlaveNo", "1"}, {"PPU", "2"}});
  ASSERT_EQ(Init(File(Config(axes))), 0);
  EXPECT_EQ(count_, 64);
  card_->ClearLog();
  count_ = -1;
  // The empty log shows that the axis limit is applied before the first command goes out, so a
  // file that is too long leaves the card as it was.
  EXPECT_EQ(Init(File(Config(axes + AxisElement({{"SlaveNo", "1"}})))), -1102);
  EXPECT_TRUE(card_->Log().empty());
  EXPECT_EQ(count_, -1);

  struct Case {
    const char* name;
    std::string text;
  };
  for (const Case& c : {Case{"another root", "<Other/>"}, Case{"no element", "<!-- -->"},
                        Case{"not well-formed", "<MotionConfig>"},
                        Case{"100,000 levels", "<MotionConfig>" + Repeat("<a>", 100000) + Repeat("</a>", 100000) +
                                                   "</MotionConfig>"}}) {
    EXPECT_EQ(Init(File(c.text)), -1027) << c.name;
    EXPECT_TRUE(card_->Log().empty()) << c.name;
  }
  EXPECT_EQ(Init("C:\\Motion\\missing.xml"), -1027);
  EXPECT_EQ(Init(nullptr), -1018);
  // path_ still names the deeply nested file, which gives -1027 when it is read. The other results
  // here show that null arguments and the card number are judged ahead of the file's content.
  EXPECT_EQ(ECAT_McInit_Ex(0, path_.c_str(), slave_, nullptr, &count_), -1018);
  EXPECT_EQ(ECAT_McInit_Ex(16, path_.c_str(), slave_, sub_, &count_), -1201);
  EXPECT_EQ(ECAT_McInit_Ex(1, path_.c_str(), slave_, sub_, &count_), -1203);
  EXPECT_TRUE(card_->Log().empty());

  // A root without axes maps no axis.
  ASSERT_EQ(Init(File(Config(""))), 0);
  EXPECT_EQ(count_, 0);
  auto log = card_->Log();
  ASSERT_EQ(log.size(), 1u + 64 + 8);
  // Even with no axis the map goes out, all zeros, followed by the same 64 and 8 commands as for a
  // file with axes.
  EXPECT_EQ(log[0].params, Bytes(260).v());
}

}  // namespace
