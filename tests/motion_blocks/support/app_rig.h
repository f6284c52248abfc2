// An application made by the code builder, built by the kernel with
// Fb_Ostrel.so loaded from the runtime's folder, on virtual card 0 on its
// manual clock; its variables read and written by index and its cycles run
// one by one while the card's clock advances.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "card_driver/motion_sim.h"
#include "card_driver/virtual_card.h"
#include "code_builder.h"
#include "ecat_test_env.h"
#include "plugin_fixture.h"
#include "registry_builder.h"
#include "vm_sections.h"
#include "z8/registry.h"
#include "z8/vmbuild.h"
#include "z8/vmcycle.h"
#include "zorvex/motion.h"
#include "zorvex/network.h"

namespace blocktest {

class AppRig : public ::testing::Test {
 protected:
  // Builds `app`, maps `axes` axes (slaves 1 on) and, when `operational`,
  // brings the master to OP.
  void Start(const z8test::CodeBuilder& app, uint16_t axes, bool operational) {
    plugins.add("Fb_Ostrel");
    ASSERT_EQ(LoadFbDlls(), 1);
    image = z8test::CodeBuilder(app).build();
    uint16_t error = 0;
    db = VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
    ASSERT_EQ(error, 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(VmStatus(db)->missingCount, 0);

    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    card = cardsim::CardAt(0);
    cardsim::motion::UseManualClock(*card);
    ECAT_SetDeviceCmdDataTimeOut(0, 1000);
    std::vector<uint16_t> slaves(axes), subs(axes);
    for (uint16_t a = 0; a < axes; ++a) slaves[a] = static_cast<uint16_t>(a + 1);
    ASSERT_EQ(ECAT_McInit(0, slaves.data(), subs.data(), axes), 0);
    if (operational) {
      ASSERT_EQ(ECAT_StartDeviceOpTask(0, 0, 0, 0), 0);
      cardsim::motion::AdvanceClock(*card, cardsim::motion::kOpTaskStartMs + 10);
    }
    card->ClearLog();
  }
  void TearDown() override {
    if (db) VmReleaseMachine(db);
    EXPECT_EQ(ECAT_CloseDevice(0), 0);
  }

  void Set8(uint16_t i, uint8_t v) { *static_cast<uint8_t*>(z8_element(db, Z8T_VAR8, i)) = v; }
  void SetLr(uint16_t i, double v) { std::memcpy(z8_element(db, Z8T_VAR64, i), &v, 8); }
  uint8_t B(uint16_t i) { return *static_cast<uint8_t*>(z8_element(db, Z8T_VAR8, i)); }
  int32_t D(uint16_t i) { return static_cast<int32_t>(z8_rd32(z8_element(db, Z8T_VAR32, i))); }

  // One cycle of the application after `advanceMs` of card time.
  void Cycle(double advanceMs = 10) {
    if (advanceMs > 0) cardsim::motion::AdvanceClock(*card, advanceMs);
    clock += 10;
    VmExchangeIo(db, clock);
    VmRunCycle(db, clock);
  }
  // Runs cycles of 100 ms of card time until the BOOL `flag` is 1 (at most 100).
  bool RunUntil(uint16_t flag) {
    for (int i = 0; i < 100 && !B(flag); ++i) Cycle(100);
    return B(flag) == 1;
  }

  ecattest::MachineEnv env{ecattest::CardLines(1)};
  z8test::PluginDir plugins;
  z8test::Bytes image;
  Z8STR_DBTABLE* db = nullptr;
  cardsim::Card* card = nullptr;
  uint32_t clock = 36000000;
};

}  // namespace blocktest
