// Workbench frames over TCP in block and byte-wise mode, the test as the
// slot's user.
#include <gtest/gtest.h>

#include <cstring>

#include "frames_rig.h"
#include "pty_pair.h"

using namespace z8test;

namespace {

// Bytes 2 and 3 hold the payload length, high byte first: 0x0003 announces 15 00 01, so the whole
// frame is 4 + 3 = 7 bytes. No sum follows it over TCP.
const Bytes kRequest = {0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x01};

TEST(TcpFrames, WholeAndBytewiseWritesGiveTheSameFrame) {
  Bytes payload(300);
  // Multiplying by 7 gives values that repeat only after 256 bytes, so a lost or shifted piece
  // shows in the comparison. The length 300 is 0x012C, which puts a non-zero value in both length
  // bytes.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  Bytes frame = Z8Frame(payload);
  for (bool oneByOne : {false, true}) {
    TcpSlotRig rig;
    ASSERT_TRUE(rig.client.connected());
    if (oneByOne) {
      for (uint8_t b : frame) {
        ASSERT_TRUE(rig.client.SendRaw({b}));
        // A step after each byte makes header and body grow over many transfer calls. A byte may
        // still be in flight when its step runs; WaitReady below takes in whatever is left.
        rig.Step();
      }
    } else {
      ASSERT_TRUE(rig.client.SendRaw(frame));
    }
    ASSERT_TRUE(rig.WaitReady()) << oneByOne;
    EXPECT_EQ(ReceivedFrame(rig.slot()), frame);
    // The expected count covers the header as well as the payload.
    EXPECT_EQ(rig.slot().expected, frame.size());
    EXPECT_EQ(rig.slot().flags & (Z8CS_RECEIVING | Z8CS_READY), Z8CS_READY);
  }
}

TEST(TcpFrames, OversizedLengthIsTracedOnceAndTheNextFourBytesStartAHeader) {
  TraceLog trace;
  TcpSlotRig rig;
  ASSERT_TRUE(rig.client.SendRaw({0x5A, 0x38, 0xFD, 0xE9}));  // 65001
  // The bad header has to be consumed before the request is sent, so that the request's first four
  // bytes are the next header examined.
  EXPECT_TRUE(rig.PumpUntil([&] { return trace.Count("Invalid frame size - endianness maybe incorrect") == 1; }));
  ASSERT_TRUE(rig.client.SendRaw(kRequest));
  ASSERT_TRUE(rig.WaitReady());
  EXPECT_EQ(ReceivedFrame(rig.slot()), kRequest);
  EXPECT_EQ(trace.Count("Invalid frame size - endianness maybe incorrect"), 1u);
}

TEST(TcpFrames, ModbusFramesAreDelimitedByTheirHeader) {
  struct Case {
    Bytes sent;
    size_t frame;  // bytes of the first frame
  } cases[] = {
      {{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 12},
      // A "Z8" header of length 0 is a Modbus TCP header too.
      {{0x5A, 0x38, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB}, 8},
      // Four bytes that are no header are dropped.
      {{0x01, 0x02, 0x03, 0x04, 0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x01}, 7},
      // A Modbus length of 0 or above 256 drops the six header bytes.
      {{0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x01}, 7},
  };
  for (const Case& c : cases) {
    TcpSlotRig rig;
    ASSERT_TRUE(rig.client.SendRaw(c.sent));
    ASSERT_TRUE(rig.WaitReady());
    // Where leading bytes are dropped, the frame is the end of what was sent: 11 bytes with a
    // frame of 7 skip the first 4. In the rows where nothing is dropped, head and tail are both
    // the whole input.
    Bytes tail(c.sent.end() - static_cast<long>(c.frame), c.sent.end());
    Bytes head(c.sent.begin(), c.sent.begin() + static_cast<long>(c.frame));
    Bytes got = ReceivedFrame(rig.slot());
    EXPECT_TRUE(got == head || got == tail) << c.sent.size();
    EXPECT_EQ(got.size(), c.frame);
  }
}

TEST(TcpFrames, AReplyIsPlacedOnlyOnAFreeSlotAndLeavesWhole) {
  TcpSlotRig rig;
  ASSERT_TRUE(rig.client.SendRaw(kRequest));
  ASSERT_TRUE(rig.WaitReady());
  // A large reply that the client reads only later leaves in pieces.
  Bytes reply = Z8Frame(Bytes(Z8_REPLY_MAX - 4, 0x42));
  ASSERT_TRUE(PlaceReply(&rig.slot(), reply.data(), static_cast<uint16_t>(reply.size())));
  EXPECT_FALSE(SlotCanReply(&rig.slot()));
  // This reply has a valid size, so the refusal comes from the first reply still being pending.
  EXPECT_FALSE(PlaceReply(&rig.slot(), kRequest.data(), 7));
  ClearServedRequest(&rig.slot());
  EXPECT_EQ(rig.slot().received, 0);
  // The client reads while the pump keeps stepping the slot, because what one write leaves over
  // goes out only in later steps.
  EXPECT_EQ(rig.client.ReadRaw(reply.size(), 3000, rig.AsPump()), reply);
  rig.Step();
  EXPECT_TRUE(SlotCanReply(&rig.slot()));
  EXPECT_EQ(rig.slot().replyLength, 0);
  // A new request arrives while nothing is pending.
  ASSERT_TRUE(rig.client.SendRaw(kRequest));
  ASSERT_TRUE(rig.WaitReady());
  EXPECT_EQ(ReceivedFrame(rig.slot()), kRequest);
}

TEST(TcpFrames, PlacingRefusesAnOversizedOrEmptyReply) {
  TcpSlotRig rig;
  Bytes big(Z8_REPLY_MAX + 1, 0);
  EXPECT_FALSE(PlaceReply(&rig.slot(), big.data(), static_cast<uint16_t>(big.size())));
  EXPECT_FALSE(PlaceReply(&rig.slot(), big.data(), 0));
  // The rig fills only the first slot; this one is merely cleared. Seven bytes is an acceptable
  // length, so the refusal is due to the slot not being in use.
  CommClientSlot* free = &rig.slots[3];
  EXPECT_FALSE(PlaceReply(free, big.data(), 7));
}

TEST(TcpFrames, APeerThatResetsOrClosesMidFrameFreesTheSlot) {
  for (bool reset : {true, false}) {
    TcpSlotRig rig;
    // The header announces 0x0010 = 16 payload bytes but only one follows, so the slot stops at 5
    // of 20 bytes. Waiting for that count makes sure the connection ends in the middle of a frame.
    ASSERT_TRUE(rig.client.SendRaw({0x5A, 0x38, 0x00, 0x10, 0x01}));
    EXPECT_TRUE(rig.PumpUntil([&] { return rig.slot().received == 5; }));
    EXPECT_TRUE(rig.slot().flags & Z8CS_RECEIVING);
    if (reset) rig.client.Reset();
    else rig.client.Close();
    EXPECT_TRUE(rig.PumpUntil([&] { return rig.slot().flags == 0; }));
    EXPECT_EQ(rig.slot().flags, 0);
    EXPECT_EQ(rig.slot().number, 0);
    EXPECT_EQ(rig.slot().socket, Z8_NO_SOCKET);
  }
}

// Counters of a slot record that no receive could have left: the next
// request still comes through whole, and nothing lands past the receive
// buffer however many bytes the peer sends first.
TEST(TcpFrames, CountersOutsideTheBufferStartOver) {
  // Each row is planted in the slot before its first step. The 66000 junk bytes exceed what the
  // 16-bit received count can hold (65535), and being zeros they contain no frame start.
  struct Row {
    const char* what;
    uint32_t mode;
    uint16_t received, expected;
    uint8_t m5Frame;
    uint16_t replyLength, replyProgress;
    size_t junk;  // zero bytes the peer sends before the request
  };
  const Row rows[] = {
      {"counts past the buffer", 0, 60000, 70, 0, 10, 65535, 0},
      {"byte-wise header without its length", Z8_MODE_BYTEWISE, 5, 0, 0, 0, 0, 66000},
      {"byte-wise header of four without its length", Z8_MODE_BYTEWISE, 4, 0, 0, 0, 0, 66000},
      {"a length shorter than any frame", 0, 0, 2, 0, 0, 0, 0},
      {"a whole frame that was never ready", 0, 6, 6, 0, 0, 0, 0},
      {"a whole byte-wise frame that was never ready", Z8_MODE_BYTEWISE, 9, 9, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TcpSlotRig rig(row.mode);
    CommClientSlot& s = rig.slot();
    s.received = row.received;
    s.expected = row.expected;
    s.m5Frame = row.m5Frame;
    // With the magic in place, the planted counts look like a frame already begun.
    s.receive[0] = 'Z';
    s.receive[1] = '8';
    s.replyLength = row.replyLength;
    s.replyProgress = row.replyProgress;
    if (row.replyLength) {
      s.flags |= Z8CS_SENDING;
    } else {
      // The fill pattern exposes any received byte that lands in the reply buffer; it is compared
      // after the request has come through.
      std::memset(s.reply, 0xAA, sizeof(s.reply));
    }
    if (row.junk) {
      ASSERT_TRUE(rig.client.SendRaw(Bytes(row.junk, 0)));
    }
    ASSERT_TRUE(rig.client.SendRaw(kRequest));
    ASSERT_TRUE(rig.WaitReady());
    EXPECT_EQ(ReceivedFrame(s), kRequest);
    // This holds for the first row too: a progress of 65535 in a reply of 10 bytes must not keep
    // the slot sending forever.
    EXPECT_TRUE(SlotCanReply(&s));
    if (!row.replyLength) {
      EXPECT_EQ(Bytes(s.reply, s.reply + sizeof(s.reply)), Bytes(sizeof(s.reply), 0xAA));
    }
  }
}

TEST(TcpFrames, BytewiseM5IsAnsweredAsM5WithItsAddresses) {
  TcpSlotRig rig(Z8_MODE_BYTEWISE);
  // Noise before the magic is skipped.
  ASSERT_TRUE(rig.client.SendRaw({0x00, 0x13, 0x4D, 0x35, 0x07, 0x09, 0x00, 0x03, 0x15, 0x00, 0x01, 0x91, 0x06}));
  ASSERT_TRUE(rig.WaitReady());
  Bytes got = ReceivedFrame(rig.slot());
  ASSERT_GE(got.size(), 7u);
  // The user sees the M5 request in "Z8" form, without the two address bytes. Only the first 7
  // bytes are compared.
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 7), kRequest);
  EXPECT_EQ(rig.slot().m5Address1, 0x07);
  EXPECT_EQ(rig.slot().m5Address2, 0x09);
  Bytes reply = {0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x00};
  ClearServedRequest(&rig.slot());
  // The reply is handed over in "Z8" form as well. It leaves as 7 + 2 address bytes + 2 sum bytes
  // = 11, using the addresses kept from the request.
  ASSERT_TRUE(PlaceReply(&rig.slot(), reply.data(), 7));
  EXPECT_EQ(rig.client.ReadRaw(11, 2000, rig.AsPump()),
            (Bytes{0x4D, 0x35, 0x07, 0x09, 0x00, 0x03, 0x15, 0x00, 0x00, 0x51, 0xC7}));
}

TEST(TcpFrames, BytewiseZ8OverTcpHasNoSumAndAPartialFrameGoesAfter3000Ms) {
  TcpSlotRig rig(Z8_MODE_BYTEWISE);
  // The clock moves only when the test sets it, so real waiting time does not count. From 86399000
  // to midnight at 86400000 is 1000 ms, and 2000 more make exactly 3000; the limit is passed only
  // at 2001.
  rig.clock = 86399000;  // the time-out counts across midnight
  ASSERT_TRUE(rig.client.SendRaw({0x5A, 0x38, 0x00, 0x05, 0x15}));
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.slot().received == 5; }));
  EXPECT_EQ(rig.slot().received, 5);
  rig.clock = 2000;  // 3000 ms later: kept
  rig.Step();
  EXPECT_EQ(rig.slot().received, 5);
  rig.clock = 2001;
  rig.Step();
  EXPECT_EQ(rig.slot().received, 0);
  EXPECT_FALSE(rig.slot().flags & Z8CS_RECEIVING);
  ASSERT_TRUE(rig.client.SendRaw(kRequest));
  ASSERT_TRUE(rig.WaitReady());
  EXPECT_EQ(ReceivedFrame(rig.slot()), kRequest);
  ClearServedRequest(&rig.slot());
  // The request bytes serve as the reply here, and exactly these 7 come back with no sum added.
  ASSERT_TRUE(PlaceReply(&rig.slot(), kRequest.data(), 7));
  EXPECT_EQ(rig.client.ReadRaw(7, 2000, rig.AsPump()), kRequest);
}

TEST(TcpFrames, BytewiseM5WithABadSumIsDropped) {
  TcpSlotRig rig(Z8_MODE_BYTEWISE);
  // The last sum byte is 07 where the valid frame has 06.
  ASSERT_TRUE(rig.client.SendRaw({0x4D, 0x35, 0x07, 0x09, 0x00, 0x03, 0x15, 0x00, 0x01, 0x91, 0x07}));
  // An empty socket could also mean the bytes have not arrived yet, so the slot is pumped for a
  // while before the unread count is checked. Otherwise the checks below could pass on an
  // untouched slot.
  rig.PumpFor(30);
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.Unread() == 0; }));
  EXPECT_FALSE(rig.slot().flags & Z8CS_READY);
  EXPECT_EQ(rig.slot().received, 0);
}

}  // namespace
