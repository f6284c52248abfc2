#include <gtest/gtest.h>

#include <cstdarg>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "rt/platform_id.h"
#include "test_util.h"

using namespace z8test;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size() - 1;
    out.push_back(text.substr(b, e - b + 1));
    b = e + 1;
  }
  return out;
}

TEST(Log, StampedAndBlankPrefixes) {
  TempDir dir;
  LogPrintf(1, "Runtime started (%d tasks)", 3);
  LogPrintf(0, "second line\n");
  auto lines = Lines(ReadFileText(RT_LOG_FILE));
  ASSERT_EQ(lines.size(), 2u);
  std::regex stamp(R"(^\[\d{4}\.\d{2}\.\d{2}  \d{2}:\d{2}:\d{2}:\d{3}\]    Runtime started \(3 tasks\)\n$)");
  EXPECT_TRUE(std::regex_match(lines[0], stamp)) << lines[0];
  EXPECT_EQ(lines[1], std::string(30, ' ') + "second line\n");  // no second line feed
}

TEST(Log, LongMessageIsCutTo511) {
  TempDir dir;
  LogPrintf(0, "%s", std::string(600, 'x').c_str());
  std::string text = ReadFileText(RT_LOG_FILE);
  ASSERT_EQ(text.size(), 511u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text[509], 'x');
}

TEST(Log, EmptyMessageWritesNothingAndMissingFolderIsSkipped) {
  TempDir dir;
  LogPrintf(1, "%s", "");
  EXPECT_FALSE(FileExists(RT_LOG_FILE));
}

TEST(Log, LinesFromThreadsNeverInterleave) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) LogPrintf(1, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
    });
  }
  for (auto& th : threads) th.join();
  auto lines = Lines(ReadFileText(RT_LOG_FILE));
  ASSERT_EQ(lines.size(), 200u);
  std::regex line(R"(^\[[^\]]+\]    thread (\d) line \d+ ([a-d])\2{99}\n$)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

std::vector<std::string> g_traced;
void Sink(const char* text) { g_traced.emplace_back(text); }

TEST(Trace, GoesToTheSinkAndStandardOutput) {
  g_traced.clear();
  SetTraceSink(&Sink);
  testing::internal::CaptureStdout();
  TracePrintf("Invalid FB index encoutered: %u", 7u);
  std::string out = testing::internal::GetCapturedStdout();
  SetTraceSink(nullptr);
  EXPECT_EQ(out, "Invalid FB index encoutered: 7\n");
  ASSERT_EQ(g_traced.size(), 1u);
  EXPECT_EQ(g_traced[0], "Invalid FB index encoutered: 7");
}

TEST(PlatformId, ReadsTheRegistryFileOfTheRoot) {
  TempDir dir;
  setenv("CORVANE_ROOT", dir.path().c_str(), 1);
  char text[64];
  EXPECT_EQ(GetControllerModel(text, sizeof(text)), -1);
  EXPECT_STREQ(text, "");
  WriteFileText(dir.file("Registry.TXT"),
                "; controller identity\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrune\\OS]\nhwid = \"XP-8000-CE6\"\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\nProductName=Test OS\n");
  EXPECT_EQ(GetControllerModel(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "XP-8000-CE6");
  char small[4];
  EXPECT_EQ(GetControllerModel(small, sizeof(small)), 0);
  EXPECT_STREQ(small, "XP-");
  EXPECT_EQ(GetWindowsProductName(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "Test OS");
  unsetenv("CORVANE_ROOT");
}

}  // namespace
