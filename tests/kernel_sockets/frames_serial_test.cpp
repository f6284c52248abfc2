// Workbench frames and Modbus RTU delimiting on a serial line (a pty pair),
// and the serial port functions.
#include <gtest/gtest.h>

#include "frames_rig.h"
#include "pty_pair.h"

using namespace z8test;

namespace {

struct SerialRig {
  PtyPair line{7};
  std::unique_ptr<CommClientSlot> slot{new CommClientSlot};
  uint32_t mode;
  uint32_t clock = 0;

  explicit SerialRig(uint32_t modeFlags = 0, const char* text = "COM7:baud=19200 parity=N data=8 stop=1")
      : mode(modeFlags) {
    ClearClientSlot(slot.get());
    if (!SerialOpen(&slot->serial, text)) return;
    slot->number = 1;
    slot->flags = static_cast<uint16_t>(Z8CS_IN_USE | Z8CS_SERIAL | (mode & Z8_MODE_BYTEWISE));
  }
  ~SerialRig() { SerialClose(&slot->serial); }
  void Step() { TransferSerialSlot(slot.get(), mode, clock); }
  bool WaitReady(int ms = 2000) { return PollUntilReady([this] { Step(); }, *slot, ms); }
  void PumpFor(int ms) { PollFor([this] { Step(); }, ms); }
  // Steps until `done` holds (bytes already on the line are taken in
  // however late a busy machine runs the steps); false after `ms`.
  template <class Done>
  bool PumpUntil(Done done, int ms = 5000) {
    return PollUntil([this] { Step(); }, done, ms);
  }
  // Steps until the slot has taken in everything on the line.
  bool PumpUntilLineRead(int ms = 5000) {
    return PumpUntil([this] { return line.Unread() == 0; }, ms);
  }
  // Places a reply and polls until the line holds `n` bytes.
  Bytes Answer(const Bytes& reply, size_t n) {
    ClearServedRequest(slot.get());
    if (!PlaceReply(slot.get(), reply.data(), static_cast<uint16_t>(reply.size()))) return {};
    Step();
    Step();
    return line.Read(n);
  }
};

TEST(SerialFrames, Z8FrameIsReadyAndItsReplyCarriesTheSumHighByteFirst) {
  SerialRig rig;
  ASSERT_NE(rig.slot->serial.handle, 0u);
  Bytes request = {0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x01, 0xFD, 0x35};
  rig.line.Write(request);
  ASSERT_TRUE(rig.WaitReady());
  EXPECT_EQ(ReceivedFrame(*rig.slot), request);
  Bytes reply = {0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x00};
  EXPECT_EQ(rig.Answer(reply, 9), WithSum(reply, true));
  EXPECT_TRUE(SlotCanReply(rig.slot.get()));
  EXPECT_EQ(rig.slot->flags, Z8CS_IN_USE | Z8CS_SERIAL);
}

TEST(SerialFrames, ModbusRtuAnswerCarriesTheSumLowByteFirst) {
  SerialRig rig;
  Bytes reply = {0x01, 0x03, 0x02, 0x12, 0x34};
  EXPECT_EQ(rig.Answer(reply, 7), (Bytes{0x01, 0x03, 0x02, 0x12, 0x34, 0xB5, 0x33}));
}

TEST(SerialFrames, ModbusRtuFramesCompleteByTheirSum) {
  const Bytes frames[] = {
      {0x01, 0x03, 0x01, 0x7F, 0xB1, 0xA8},                    // read answer, 1 byte
      {0x01, 0x03, 0x02, 0x12, 0x34, 0xB5, 0x33},              // read answer, 2 bytes
      {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A},        // read request
      {0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32},  // read answer, 4 bytes
      WithSum({0x01, 0x06, 0x00, 0x01, 0x00, 0x03}, false),    // single write
      WithSum({0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}, false),  // multiple write
      WithSum({0x01, 0x10, 0x00, 0x01, 0x00, 0x02}, false),    // its answer
      WithSum({0x01, 0x2B, 0x0E, 0x01, 0x00}, false),          // device identification
  };
  for (const Bytes& f : frames) {
    SerialRig rig;
    rig.line.Write(f);
    ASSERT_TRUE(rig.WaitReady()) << f.size();
    EXPECT_EQ(ReceivedFrame(*rig.slot), f);
  }
}

TEST(SerialFrames, AFrameInPiecesWaitsForItsHeaderAndBody) {
  SerialRig rig;
  Bytes f = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
  for (size_t i = 0; i < f.size(); ++i) {
    rig.line.Write({f[i]});
    EXPECT_TRUE(rig.PumpUntil([&] { return rig.slot->received == i + 1; })) << i;
    EXPECT_EQ(rig.slot->received, i + 1);
    EXPECT_EQ((rig.slot->flags & Z8CS_READY) != 0, i + 1 == f.size());
  }
  EXPECT_EQ(ReceivedFrame(*rig.slot), f);
}

TEST(SerialFrames, BadSumsAndUnknownFunctionsDiscardAndFlush) {
  const Bytes bad[] = {
      {0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x01, 0xFD, 0x36, 0x11, 0x22, 0x33},
      {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x44},
      {0x01, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // byte count 2: no longer form
      {0x01, 0x63, 0x00, 0x00, 0x55},
  };
  for (const Bytes& f : bad) {
    SerialRig rig;
    rig.line.Write(f);
    EXPECT_TRUE(rig.PumpUntilLineRead());
    rig.PumpFor(30);
    EXPECT_FALSE(rig.slot->flags & Z8CS_READY);
    EXPECT_EQ(rig.slot->received, 0);
    EXPECT_EQ(rig.slot->flags, Z8CS_IN_USE | Z8CS_SERIAL);
    // The line is empty again: the next frame starts clean.
    Bytes good = {0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x01, 0xFD, 0x35};
    rig.line.Write(good);
    ASSERT_TRUE(rig.WaitReady());
    EXPECT_EQ(ReceivedFrame(*rig.slot), good);
  }
}

TEST(SerialFrames, LengthZeroOrAbove65000IsTracedAndDiscarded) {
  for (Bytes head : {Bytes{0x5A, 0x38, 0x00, 0x00}, Bytes{0x5A, 0x38, 0xFD, 0xE9}}) {
    TraceLog trace;
    SerialRig rig;
    rig.line.Write(head);
    EXPECT_TRUE(rig.PumpUntilLineRead());
    rig.PumpFor(30);
    EXPECT_EQ(rig.slot->received, 0);
    EXPECT_EQ(trace.Count("Invalid frame size - endianness maybe incorrect"), 1u);
  }
}

TEST(SerialFrames, SilenceOf500MsDropsAPartialFrameButNotAReplyBeingWritten) {
  SerialRig rig;
  rig.clock = 86399800;
  rig.line.Write({0x5A, 0x38, 0x00, 0x03, 0x15});
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.slot->received == 5; }));
  EXPECT_EQ(rig.slot->received, 5);
  rig.slot->flags |= Z8CS_SENDING;  // as if a long reply were still being written
  rig.slot->replyLength = 3;
  rig.slot->replyProgress = 0;
  rig.clock = 300;  // 500 ms later, across midnight: kept
  rig.Step();
  EXPECT_EQ(rig.slot->received, 5);
  rig.clock = 301;
  rig.slot->flags |= Z8CS_SENDING;
  rig.Step();
  EXPECT_EQ(rig.slot->received, 0);
  EXPECT_EQ(rig.slot->flags & (Z8CS_IN_USE | Z8CS_SERIAL | Z8CS_RECEIVING), Z8CS_IN_USE | Z8CS_SERIAL);
}

TEST(SerialFrames, BytewiseM5AndZ8CarryTheirSums) {
  SerialRig rig(Z8_MODE_BYTEWISE);
  rig.line.Write({0x4D, 0x35, 0x07, 0x09, 0x00, 0x03, 0x15, 0x00, 0x01, 0x91, 0x06});
  ASSERT_TRUE(rig.WaitReady());
  Bytes got = ReceivedFrame(*rig.slot);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 7), (Bytes{0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x01}));
  EXPECT_EQ(rig.Answer({0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x00}, 11),
            (Bytes{0x4D, 0x35, 0x07, 0x09, 0x00, 0x03, 0x15, 0x00, 0x00, 0x51, 0xC7}));
  // A serial "Z8" frame after it is answered as "Z8" with its sum.
  Bytes z8 = Z8Frame({0x15, 0x00, 0x01}, true);
  rig.line.Write(z8);
  ASSERT_TRUE(rig.WaitReady());
  EXPECT_EQ(ReceivedFrame(*rig.slot), z8);
  Bytes reply = {0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x00};
  EXPECT_EQ(rig.Answer(reply, 9), WithSum(reply));
}

TEST(SerialFrames, BytewisePartialFrameGoesAfter3000Ms) {
  SerialRig rig(Z8_MODE_BYTEWISE);
  rig.clock = 10000;
  rig.line.Write({0x4D, 0x35, 0x07});
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.slot->received == 3; }));
  EXPECT_EQ(rig.slot->received, 3);
  rig.clock = 13000;
  rig.Step();
  EXPECT_EQ(rig.slot->received, 3);
  rig.clock = 13001;
  rig.Step();
  EXPECT_EQ(rig.slot->received, 0);
  EXPECT_EQ(rig.slot->m5Frame, 0);
}

TEST(SerialPort, OpensTheComDeviceWithTheGivenSettings) {
  PtyPair line(3);
  SerialPort port{};
  ASSERT_TRUE(SerialOpen(&port, "com3:9600,n,8,1"));
  termios t = line.Settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  // Already open: true without a second open.
  uint32_t handle = port.handle;
  EXPECT_TRUE(SerialOpen(&port, "COM3"));
  EXPECT_EQ(port.handle, handle);
  // Not shared.
  TraceLog trace;
  SerialPort other{};
  EXPECT_FALSE(SerialOpen(&other, "COM3:19200,e,7,2"));
  EXPECT_EQ(other.handle, 0u);
  EXPECT_EQ(trace.Count("[Serial] ERROR: Open serial port \"COM3\" failed\n"), 1u);
  // Nothing queued reads 0; queued bytes are read at once.
  uint8_t buf[16];
  EXPECT_EQ(SerialRead(&port, sizeof(buf), buf), 0);
  line.Write({1, 2, 3});
  int64_t end = MonoMs() + 1000;
  uint16_t n = 0;
  while (n == 0 && MonoMs() < end) n = SerialRead(&port, 2, buf);
  EXPECT_EQ(n, 2);
  SerialClose(&port);
  EXPECT_EQ(SerialRead(&port, sizeof(buf), buf), 0);
  EXPECT_EQ(SerialWrite(&port, buf, 1), 0);
}

TEST(SerialPort, RefusedTextsAndNamesAnswerFalseWithTheirMessage) {
  PtyPair line(4);
  TraceLog trace;
  SerialPort port{};
  EXPECT_FALSE(SerialOpen(&port, "COM4:9600,q,8,1"));
  EXPECT_EQ(port.handle, 0u);
  EXPECT_EQ(trace.Count("[Serial] ERROR: COM port (\"COM4\") error: Failed to interpret the communication "
                        "parameter string: \"COM4:9600,q,8,1\"\n"),
            1u);
  // The refused open left the device free.
  EXPECT_TRUE(SerialOpen(&port, "COM4:19200,e,7,2"));
  termios t = line.Settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  // A pty keeps 8 bits without parity whatever it is told; the stop bits show the text was applied.
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  SerialClose(&port);
  EXPECT_FALSE(SerialOpen(&port, "LPT1:9600"));
  EXPECT_FALSE(SerialOpen(&port, nullptr));
  ::setenv("CORVANE_COM9", "/nonexistent/tty", 1);
  EXPECT_FALSE(SerialOpen(&port, "COM9"));
  ::unsetenv("CORVANE_COM9");
  EXPECT_EQ(trace.Count("[Serial] ERROR: Open serial port \"COM9\" failed\n"), 1u);
}

}  // namespace
