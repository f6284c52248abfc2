// The DO preset file: its exact bytes, saves that fail without losing the
// old file, and loads into the virtual card's preset queue from good, odd
// and hostile files.
#include <dirent.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "card_driver/device_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "motion_fixture.h"
#include "scripted_command.h"
#include "test_util.h"
#include "zorvex/digital_outputs.h"
#include "zorvex/events.h"

namespace {

using cardsim::device::Preset;
using ecattest::Field;

const char kTwoPresets[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<DoConfig>\n    <DO>\n        <SlaveNo>1</SlaveNo>\n"
    "        <Offset>2</Offset>\n        <Value>3</Value>\n    </DO>\n    <DO>\n        <SlaveNo>4</SlaveNo>\n"
    "        <Offset>0</Offset>\n        <Value>65535</Value>\n    </DO>\n</DoConfig>\n";

class DoPresetFile : public ::testing::Test {
 protected:
  void TearDown() override {
    if (card_) {
      card_->ClearFaults();
      EXPECT_EQ(ECAT_CloseDevice(0), 0);
    }
  }
  void Open() {
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    card_ = cardsim::CardAt(0);
    ASSERT_NE(card_, nullptr);
    ECAT_SetDeviceCmdDataTimeOut(0, 1000);
    card_->ClearLog();
  }
  // The file where the log's folder is, whatever the case of its name.
  std::string folder() const { return env_.root() + "/kestrune/Halden-301"; }
  std::string path() const { return folder() + "/ECAT_DO_Config.xml"; }
  void Write(const std::string& text) { z8test::WriteFileText(path(), text); }
  std::string Read() const { return z8test::ReadFileText(path()); }
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder().c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
    }
    return names;
  }
  std::vector<int32_t> Codes() {
    std::vector<int32_t> codes;
    for (const auto& r : card_->Log()) codes.push_back(r.code);
    return codes;
  }
  static std::string Entries(int n) {
    std::string text = "<DoConfig>";
    for (int i = 0; i < n; ++i) {
      text += "<X><SlaveNo>" + std::to_string(i) + "</SlaveNo><Offset>1</Offset><Value>2</Value></X>";
    }
    return text + "</DoConfig>";
  }

  ecattest::MachineEnv env_{ecattest::CardLines(1)};
  cardsim::Card* card_ = nullptr;
};

TEST_F(DoPresetFile, ASaveWritesTheDocumentAsTinyXmlPrintsIt) {
  const uint16_t slaves[2] = {1, 4}, offsets[2] = {2, 0}, values[2] = {3, 65535};
  // No card is open: the save does not use it.
  ASSERT_EQ(ECAT_do_cfg_save(0, slaves, offsets, values, 2), 0);
  EXPECT_EQ(Read(), kTwoPresets);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"ECAT_DO_Config.xml"});

  // The same bytes as the parser's own file save of that document.
  TiXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(path().c_str()));
  const std::string copy = env_.root() + "/copy.xml";
  ASSERT_TRUE(doc.SaveFile(copy.c_str()));
  EXPECT_EQ(z8test::ReadFileText(copy), kTwoPresets);

  ASSERT_EQ(ECAT_do_cfg_save(99, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Read(), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<DoConfig />\n");
}

TEST_F(DoPresetFile, AFailedSaveKeepsTheOldFile) {
  Write(kTwoPresets);
  std::vector<uint16_t> many(513, 7);
  EXPECT_EQ(ECAT_do_cfg_save(0, many.data(), many.data(), many.data(), 513), -1005);
  EXPECT_EQ(Read(), kTwoPresets);
  EXPECT_EQ(ECAT_do_cfg_save(0, many.data(), nullptr, many.data(), 1), -1018);
  EXPECT_EQ(Read(), kTwoPresets);
  {
    // A disk that takes only 100 bytes of the new file.
    z8test::FileSizeLimit limit(100);
    EXPECT_EQ(ECAT_do_cfg_save(0, many.data(), many.data(), many.data(), 512), -1026);
  }
  EXPECT_EQ(Read(), kTwoPresets);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"ECAT_DO_Config.xml"});  // no temporary left

  // 512 presets fit.
  ASSERT_EQ(ECAT_do_cfg_save(0, many.data(), many.data(), many.data(), 512), 0);
  Open();
  ASSERT_EQ(ECAT_do_cfg_load(0), 0);
  EXPECT_EQ(cardsim::device::PresetQueue(*card_), std::vector<Preset>(512, Preset{7, 7, 7}));

  // No folder to save in.
  ASSERT_EQ(std::rename((env_.root() + "/kestrune").c_str(), (env_.root() + "/elsewhere").c_str()), 0);
  EXPECT_EQ(ECAT_do_cfg_save(0, many.data(), many.data(), many.data(), 1), -1026);
}

TEST_F(DoPresetFile, ALoadClearsTheQueueAndSendsEachPresetInOrder) {
  Open();
  ASSERT_EQ(ECAT_PreSetSlaveDO(0, 9, 9, 9), 0);
  card_->ClearLog();
  Write("<?xml version=\"1.0\" ?><DoConfig>"
        "<DO><SlaveNo>1</SlaveNo><Offset>2</Offset><Value>3</Value></DO>"
        "<DO><Value>70000</Value><Other>5</Other><SlaveNo>4</SlaveNo></DO>"
        "<DO><SlaveNo>-1</SlaveNo><Offset>  12abc</Offset><Value>99999999999</Value></DO>"
        "<DO><SlaveNo></SlaveNo><Offset>-99999999999</Offset><Value>+8</Value></DO>"
        "</DoConfig>");
  ASSERT_EQ(ECAT_do_cfg_load(0), 0);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{480, 481, 481, 481, 481}));
  const auto log = card_->Log();
  EXPECT_EQ(Field<uint16_t>(log[2].params, 0), 4);
  EXPECT_EQ(Field<uint16_t>(log[2].params, 2), 2);  // the previous preset's offset
  EXPECT_EQ(Field<uint16_t>(log[2].params, 4), 4464);
  EXPECT_EQ(cardsim::device::PresetQueue(*card_),
            (std::vector<Preset>{{1, 2, 3}, {4, 2, 4464}, {65535, 12, 65535}, {0, 0, 8}}));

  // Another root: success, nothing sent, whatever the card.
  card_->ClearLog();
  Write("<?xml version=\"1.0\" ?><MotionConfig><DO><SlaveNo>1</SlaveNo></DO></MotionConfig>");
  EXPECT_EQ(ECAT_do_cfg_load(0), 0);
  EXPECT_EQ(ECAT_do_cfg_load(3), 0);
  EXPECT_TRUE(card_->Log().empty());
  EXPECT_EQ(cardsim::device::PresetQueue(*card_).size(), 4u);

  // A saved list loads back as it was.
  const uint16_t slaves[3] = {10, 11, 12}, offsets[3] = {0, 1, 2}, values[3] = {100, 0, 65535};
  ASSERT_EQ(ECAT_do_cfg_save(0, slaves, offsets, values, 3), 0);
  ASSERT_EQ(ECAT_do_cfg_load(0), 0);
  EXPECT_EQ(cardsim::device::PresetQueue(*card_), (std::vector<Preset>{{10, 0, 100}, {11, 1, 0}, {12, 2, 65535}}));
}

TEST_F(DoPresetFile, BadFilesAreRefusedWithNothingSent) {
  Open();
  const std::string good = kTwoPresets;
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  struct Case {
    const char* name;
    std::string text;
    int32_t result;
  };
  const Case cases[] = {
      {"declaration only", "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n", -1027},
      {"comment only", "<!-- nothing -->", -1027},
      {"empty", "", -1025},
      {"malformed", "<DoConfig><DO></DoConfig>", -1025},
      {"truncated", good.substr(0, good.size() / 2), -1025},
      {"nested 100000 deep", "<DoConfig>" + deep, -1025},
      {"above 1 MiB", "<DoConfig>" + std::string(1u << 20, ' ') + "</DoConfig>", -1025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    EXPECT_EQ(ECAT_do_cfg_load(0), c.result);
    EXPECT_TRUE(card_->Log().empty());
  }
  std::remove(path().c_str());
  EXPECT_EQ(ECAT_do_cfg_load(0), -1025);
  EXPECT_TRUE(card_->Log().empty());

  // A good file on a card that is not open or does not exist.
  Write(good);
  EXPECT_EQ(ECAT_do_cfg_load(3), -1203);
  EXPECT_EQ(ECAT_do_cfg_load(16), -1201);
  EXPECT_TRUE(card_->Log().empty());
}

TEST_F(DoPresetFile, TheLoadStopsAfter512PresetsWithThoseQueued) {
  Open();
  Write(Entries(600));
  EXPECT_EQ(ECAT_do_cfg_load(0), -1102);
  auto queue = cardsim::device::PresetQueue(*card_);
  ASSERT_EQ(queue.size(), 512u);
  EXPECT_EQ(queue.back(), (Preset{511, 1, 2}));
  EXPECT_EQ(card_->Log().size(), 513u);

  card_->ClearLog();
  Write(Entries(512));
  EXPECT_EQ(ECAT_do_cfg_load(0), 0);
  EXPECT_EQ(cardsim::device::PresetQueue(*card_).size(), 512u);
}

TEST_F(DoPresetFile, ACardRefusalEndsTheLoad) {
  Open();
  Write(Entries(5));
  card_->SetResultForCode(480, -4);
  EXPECT_EQ(ECAT_do_cfg_load(0), -4);
  EXPECT_EQ(Codes(), std::vector<int32_t>{480});
  card_->ClearResultForCode(480);

  card_->ClearLog();
  const cardsim::CommandHandler queue = cardsim::CommandFor(481);
  int calls = 0;
  ecattest::ScriptedCommand third(481, [&](cardsim::CommandCall& call) { return ++calls == 3 ? -7 : queue(call); });
  EXPECT_EQ(ECAT_do_cfg_load(0), -7);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{480, 481, 481, 481}));
  EXPECT_EQ(cardsim::device::PresetQueue(*card_), (std::vector<Preset>{{0, 1, 2}, {1, 1, 2}}));
}

// Two threads loading the file at once: the queue ends as the file says,
// never with the presets of the two loads mixed or doubled.
TEST_F(DoPresetFile, LoadsAtOnceLeaveTheQueueAsTheFileSaysIt) {
  Open();
  constexpr int kPresets = 200;
  Write(Entries(kPresets));
  std::vector<Preset> want;
  for (int i = 0; i < kPresets; ++i) want.push_back(Preset{static_cast<uint16_t>(i), 1, 2});
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ready{0};
    int32_t results[2] = {1, 1};
    std::vector<std::thread> loads;
    for (int t = 0; t < 2; ++t) {
      loads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        results[t] = ECAT_do_cfg_load(0);
      });
    }
    for (auto& l : loads) l.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    ASSERT_EQ(cardsim::device::PresetQueue(*card_), want);
  }
}

// A close asked for while a load runs ends the load after the preset being
// sent (-1203), instead of waiting for the rest of the file: the full close
// and the close for flashing alike.
TEST_F(DoPresetFile, ACloseDuringALoadEndsItAfterThePresetBeingSent) {
  const struct {
    const char* name;
    int32_t (*close)(uint16_t);
  } cases[] = {{"FullClose", ECAT_CloseDevice}, {"FlashClose", ECAT_CloseDeviceForFlash}};
  Write(Entries(40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    const cardsim::CommandHandler queue = cardsim::CommandFor(481);
    int calls = 0;
    std::thread closer;
    std::atomic<int32_t> closed{1};
    {
      ecattest::ScriptedCommand second(481, [&](cardsim::CommandCall& call) {
        if (++calls == 2) {
          closer = std::thread([&] { closed = c.close(0); });
          // A close wakes event waits once it has begun; this one returns then.
          ECAT_WaitforEvent(0, 20000, nullptr);
        }
        return queue(call);
      });
      EXPECT_EQ(ECAT_do_cfg_load(0), -1203);
      closer.join();
    }
    EXPECT_EQ(closed.load(), 0);
    card_ = nullptr;
    EXPECT_EQ(calls, 2);
    // A flash close keeps the device semaphore of a card in full use: the
    // full close that ends the flashing lets it go.
    if (c.close == ECAT_CloseDeviceForFlash) {
      ASSERT_EQ(ECAT_OpenDeviceForFlash(0, 0), 0);
      ASSERT_EQ(ECAT_CloseDevice(0), 0);
    }
  }
}

}  // namespace
