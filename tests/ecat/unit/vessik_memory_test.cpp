// Card memory and I/O ports of the card library: the card driver's input
// image copy, mapped card windows, physical memory, ports and PCI
// configuration space through the port-I/O driver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "card_driver/driver.h"
#include "card_driver/slave_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "vessik/vessik.h"
#include "vessik_internal.h"

namespace {

using ecattest::MachineEnv;

// These tests run against an opened library on a simulated machine with one card, at bus 1 and
// slot 0 with its switch at 5. SetUp opens the library, keeps the card's PCI record and empties
// the control log, so that ControlsSent counts what the test itself caused. Many tests write by
// one route and read back at another width, address or route, which shows that ports, physical
// addresses and mapped windows reach the same bytes.
class VessikMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    uint16_t count = 0;
    ASSERT_EQ(Vessik_DriverInit(&count), 0);
    ASSERT_EQ(count, 1);
    char name[20];
    ASSERT_EQ(Vessik_GetCardInfo(0, &pci_, nullptr, name), 0);
    card_ = cardsim::CardAt(0);
    carddrv::ClearControlLog();
  }
  void TearDown() override {
    // Cleared before the close, so that a failure a test left injected cannot hit a control the
    // close sends.
    carddrv::ClearInjectedFailures();
    EXPECT_EQ(Vessik_DriverClose(), 0);
  }
  size_t ControlsSent(uint32_t code) {
    size_t n = 0;
    for (const auto& c : carddrv::ControlLog()) n += c.code == code;
    return n;
  }

  // Built with the fixture and destroyed after TearDown, so the machine exists before the open and
  // outlasts the close.
  MachineEnv env_{"card bus=1 slot=0 switch=5\n"};
  CardPciInfo pci_{};
  cardsim::Card* card_ = nullptr;
};

TEST_F(VessikMemory, PortNumberAndWidthAreCheckedFirst) {
  struct Case {
    uint16_t port, width;
    int32_t result;
  };
  // Port 0 wins over a bad width: {0, 12} gives 9, while the same width at 0x300 gives 10.
  const Case cases[] = {{0, 8, 9}, {0, 16, 9}, {0, 32, 9}, {0, 12, 9}, {0x300, 12, 10}, {0x300, 0, 10},
                        {0x300, 64, 10}, {0x300, 8, 0}, {0x300, 16, 0}, {0x300, 32, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " width " + std::to_string(c.width));
    uint32_t v = 0;
    EXPECT_EQ(Vessik_ReadPort(c.port, c.width, &v), c.result);
    EXPECT_EQ(Vessik_WritePort(c.port, c.width, 0), c.result);
  }
  uint32_t lo = 0, hi = 0;
  EXPECT_EQ(Vessik_ReadPort32(0, &lo, &hi), 9);
  EXPECT_EQ(Vessik_WritePort32(0, 1, 2), 9);
}

TEST_F(VessikMemory, PortsAreALittleEndianByteSpace) {
  // The halves go in low word first, so the bytes from 0x300 up are 44 33 22 11. That is why 0x301
  // reads 0x33 and the word at 0x302 reads 0x1122.
  ASSERT_EQ(Vessik_WritePort32(0x300, 0x3344, 0x1122), 0);
  uint32_t lo = 0, hi = 0;
  ASSERT_EQ(Vessik_ReadPort32(0x300, &lo, &hi), 0);
  EXPECT_EQ(lo, 0x3344u);
  EXPECT_EQ(hi, 0x1122u);
  uint32_t v = 0;
  ASSERT_EQ(Vessik_ReadPort(0x301, 8, &v), 0);
  EXPECT_EQ(v, 0x33u);
  ASSERT_EQ(Vessik_ReadPort(0x302, 16, &v), 0);
  EXPECT_EQ(v, 0x1122u);  // zero-extended
  // Just the low byte, AB, is written. It replaces the 22 at 0x302 and leaves its neighbours,
  // giving 0x11AB3344.
  ASSERT_EQ(Vessik_WritePort(0x302, 8, 0xFFFFFFAB), 0);
  ASSERT_EQ(Vessik_ReadPort(0x300, 32, &v), 0);
  EXPECT_EQ(v, 0x11AB3344u);
  // Every port access went through the port-I/O driver.
  EXPECT_EQ(ControlsSent(carddrv::kCtlPortWrite32), 1u);
  // One comes from ReadPort32 and one from ReadPort with width 32; both use the same control.
  EXPECT_EQ(ControlsSent(carddrv::kCtlPortRead32), 2u);
}

TEST_F(VessikMemory, AFailedPortControlGivesItsCodeAndZero) {
  carddrv::InjectControlFailure(carddrv::kCtlPortRead16);
  carddrv::InjectControlFailure(carddrv::kCtlPortRead32);
  carddrv::InjectControlFailure(carddrv::kCtlPortWrite8);
  // The 77s show that a failed read overwrites its outputs with 0 instead of leaving them alone.
  uint32_t v = 77, lo = 77, hi = 77;
  EXPECT_EQ(Vessik_ReadPort(0x300, 16, &v), VESSIK_ERR_CONTROL);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(Vessik_ReadPort32(0x300, &lo, &hi), VESSIK_ERR_CONTROL);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
  EXPECT_EQ(Vessik_WritePort(0x300, 8, 1), VESSIK_ERR_CONTROL);
}

TEST_F(VessikMemory, PhysicalMemoryIsTheCardWindowsAtTheirBars) {
  uint32_t id = 0;
  ASSERT_EQ(read_mem_dword(pci_.bar[0] + 4, &id), 0);
  // The register holds the switch inverted: ~5 & 0xF is 0xA.
  EXPECT_EQ(id & 0xF, ~5u & 0xF);  // the ID switch word
  const uint32_t word = 0xA5A55A5A;
  ASSERT_EQ(write_mem_dword(pci_.bar[2] + 100, &word), 0);
  uint32_t back = 0;
  ASSERT_EQ(read_mem_dword(pci_.bar[2] + 100, &back), 0);
  EXPECT_EQ(back, word);
  uint32_t direct;
  // Read from the card's own memory, so the check does not rest on the read route agreeing with
  // the write route.
  std::memcpy(&direct, card_->mailbox() + 100, 4);
  EXPECT_EQ(direct, word);

  // Outside every window: 59.
  EXPECT_EQ(read_mem_dword(0x1000, &back), 59);
  EXPECT_EQ(write_mem_dword(0x1000, &word), 59);
  EXPECT_EQ(write_mem_dword(pci_.bar[0] + 4094, &word), 59);  // runs past the window

  // A block that runs past the window comes back short: 0.
  uint8_t buf[8];
  // The result counts units, not bytes, and is all or nothing. Two units of 4 from 4092 would end
  // at 4100, so even the first, which fits, is not counted; from 4088 they end exactly at 4096.
  EXPECT_EQ(MemReadBlock(pci_.bar[0] + 4092, buf, 2, 4), 0u);
  EXPECT_EQ(MemReadBlock(pci_.bar[0] + 4088, buf, 2, 4), 2u);
  // A size beyond 32 bits sends nothing.
  carddrv::ClearControlLog();
  // 0x10000 * 0x10000 is 2^32, which would wrap to 0 in 32 bits. As buf has 8 bytes, the refusal
  // must come before any copying.
  EXPECT_EQ(MemReadBlock(pci_.bar[0], buf, 0x10000, 0x10000), 0u);
  EXPECT_EQ(ControlsSent(carddrv::kCtlPhysRead), 0u);
}

TEST_F(VessikMemory, MappedReadsAndWritesTouchOnlyTheProcessWindows) {
  const uintptr_t regs = static_cast<uintptr_t>(pci_.window[0]);
  ASSERT_NE(regs, 0u);
  uint32_t v = 0xFFFFFFFF;
  // v starts as all ones, so upper bits left unwritten would show; the expected word is 0xFFFA.
  ASSERT_EQ(Vessik_ReadPhyMemory(regs + 4, 16, &v), 0);
  EXPECT_EQ(v, ~5u & 0xFFFF);  // zero-extended
  ASSERT_EQ(Vessik_ReadPhyMemory(regs + 4, 8, &v), 0);
  EXPECT_EQ(v, ~5u & 0xFF);
  ASSERT_EQ(Vessik_WritePhyMemory(regs + 200, 32, 0x01020304), 0);
  // Offset 201 holds the 03 of 0x01020304, so replacing it gives 0x0102EE04.
  ASSERT_EQ(Vessik_WritePhyMemory(regs + 201, 8, 0xEE), 0);
  ASSERT_EQ(Vessik_ReadPhyMemory(regs + 200, 32, &v), 0);
  EXPECT_EQ(v, 0x0102EE04u);
  EXPECT_EQ(Vessik_ReadPhyMemory(regs + 200, 12, &v), 10);
  EXPECT_EQ(Vessik_WritePhyMemory(regs + 200, 64, 0), 10);

  uint32_t local = 0x12345678;
  v = 0;
  // The address is valid in this process but lies in no card window. It is refused, and neither
  // local nor v changes.
  EXPECT_EQ(Vessik_ReadPhyMemory(reinterpret_cast<uintptr_t>(&local), 32, &v), 59);
  EXPECT_EQ(Vessik_WritePhyMemory(reinterpret_cast<uintptr_t>(&local), 32, 1), 59);
  EXPECT_EQ(local, 0x12345678u);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(Vessik_ReadPhyMemory(regs + 4094, 32, &v), 59);  // runs past the window
  EXPECT_EQ(Vessik_ReadPhyMemory(0, 32, &v), 59);
}

TEST_F(VessikMemory, TheCardDriverCopiesTheInputImageAndKeepsTheCopySetting) {
  cardsim::slaves::AddSlave(*card_, 1, {});
  cardsim::slaves::AddSlave(*card_, 2, {});
  cardsim::slaves::SetTxPdo(*card_, 1, 0, {1, 2, 3});
  cardsim::slaves::SetTxPdo(*card_, 2, 0, {9, 8});
  // One byte longer than the input image, so the oversized request below still has room; the 0xEE
  // fill shows where a copy stopped.
  std::vector<uint8_t> image(cardsim::kInputImageBytes + 1, 0xEE);
  ASSERT_EQ(Vessik_ReadMem(0, 600, image.data()), 0);
  EXPECT_EQ(image[0], 1);
  EXPECT_EQ(image[2], 3);
  EXPECT_EQ(image[512], 9);  // the second slave's image follows the first
  EXPECT_EQ(image[513], 8);
  EXPECT_EQ(image[600], 0xEE);
  EXPECT_EQ(Vessik_ReadMem(0, cardsim::kInputImageBytes + 1, image.data()), VESSIK_ERR_CONTROL);
  EXPECT_EQ(Vessik_ReadMem(1, 4, image.data()), VESSIK_ERR_CONTROL);  // no such card

  ASSERT_EQ(Vessik_SetCpyDpram(0, 0x11, 0x22), 0);
  EXPECT_EQ(card_->CopySetting(), (std::pair<uint32_t, uint32_t>{0x11, 0x22}));
}

TEST_F(VessikMemory, ConfigurationWritesAreStored) {
  carddrv::Handle port = vessik::PortDriver();
  const uint16_t command = 0x0406;
  ASSERT_EQ(vessik::PciConfigWrite(port, 1, 0, 0, 0x04, &command, 2), 0);
  uint16_t back = 0;
  ASSERT_EQ(vessik::PciConfigRead(port, 1, 0, 0, 0x04, &back, 2), 0);
  EXPECT_EQ(back, command);
  uint32_t id = 0;
  ASSERT_EQ(vessik::PciConfigRead(port, 1, 0, 0, 0, &id, 4), 0);
  // The low half is the vendor, 0x10EE, and the high half the device, 0x0007.
  EXPECT_EQ(id, 0x000710EEu);
  // No function there, a register past the space, a width of 3: 58.
  EXPECT_EQ(vessik::PciConfigWrite(port, 7, 0, 0, 0x04, &command, 2), 58);
  // Two bytes at 255 would end at 257, beyond the 256-byte space.
  EXPECT_EQ(vessik::PciConfigWrite(port, 1, 0, 0, 255, &command, 2), 58);
  EXPECT_EQ(vessik::PciConfigRead(port, 1, 0, 0, 0, &id, 3), 58);
  // The 8- and 16-bit physical companions.
  ASSERT_EQ(vessik::WritePhysical(pci_.bar[2] + 40, 2, 0xBEEF), 0);
  uint32_t v = 0;
  // Widths here are in bytes: one byte from where 0xBEEF was stored gives its low byte, EF.
  ASSERT_EQ(vessik::ReadPhysical(pci_.bar[2] + 40, 1, &v), 0);
  EXPECT_EQ(v, 0xEFu);
  EXPECT_EQ(vessik::MemWriteBlock(port, pci_.bar[2] + 8190, &v, 1, 4), 0u);
}

}  // namespace
