// Text buffers in both heap modes: the descriptor's layout, growth, lines,
// files, code pages, the WSTRING conversions, handles that name no buffer
// and blocks edited in a saved image, and a hot restart in a new process.
#include "z8std/txb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "txb_app.h"
#include "z8/change.h"
#include "z8/vmbuild.h"

namespace {

using namespace z8test;

// A positive value given to TxbApp is the size of an arena heap; kBlockMode is negative and
// selects the other heap mode, so loops over both run the same checks against each.
constexpr int32_t kTxbArena = 4096;

// The line comes back as a string and the call's result through ok, because an empty line and the
// end of the text both give "".
std::string Line(TxbApp& app, uint32_t h, uint32_t size, bool* ok) {
  // Filling with 'X' makes a missing zero byte visible: the string would then come back with
  // trailing X's, and strnlen keeps the scan inside the vector.
  std::vector<char> out(size, 'X');
  *ok = TxbGetLine(app.db(), h, out.data(), size);
  return std::string(out.data(), strnlen(out.data(), size));
}

TEST(TextBuffers, TheFirstBufferOfAFreshArenaIsHandleOneWithItsDescriptor) {
  TxbApp app(kTxbArena);
  ASSERT_NE(app.db(), nullptr);
  EXPECT_EQ(TxbNew(app.db(), 32, nullptr), 1u);
  // Sixteen bytes, little-endian: the tag "TXB" with a zero byte, the capacity 0x20 = 32 at offset
  // 4, four zero bytes, and at offset 12 the data handle 2, allocated right after the descriptor's
  // own handle 1.
  EXPECT_EQ(app.block(1), (std::vector<uint8_t>{0x54, 0x58, 0x42, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(app.status()->textBufferCount, 1u);
  EXPECT_EQ(TxbNew(app.db(), 0, nullptr), 0u);  // nothing asked: no buffer, no error
  EXPECT_EQ(app.status()->textBufferCount, 1u);
}

TEST(TextBuffers, CapacityGrowsToExactlyWhatTheTextNeeds) {
  for (int32_t heap : {kTxbArena, kBlockMode}) {
    SCOPED_TRACE(heap);
    TxbApp app(heap);
    uint32_t h = TxbNew(app.db(), 32, nullptr);
    ASSERT_NE(h, 0u);
    std::vector<uint32_t> caps;
    // Ten appends make 30 characters, which with the zero byte need 31 of the 32 bytes. The
    // eleventh makes 33 and needs 34, and the capacity becomes just that, with no spare room
    // added.
    for (int i = 0; i < 11; ++i) {
      ASSERT_TRUE(TxbAppend(app.db(), h, "abc"));
      caps.push_back(app.descriptor(h).capacity);
    }
    EXPECT_EQ(TxbLength(app.db(), h), 33u);
    EXPECT_EQ(caps, (std::vector<uint32_t>{32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 34}));
    std::string want;
    for (int i = 0; i < 11; ++i) want += "abc";
    EXPECT_EQ(app.text(h), want);
    // An empty text is still a text: size 0 with "" makes a buffer of one byte for the zero byte,
    // while size 0 with a null text makes none.
    uint32_t empty = TxbNew(app.db(), 0, "");
    EXPECT_EQ(app.descriptor(empty).capacity, 1u);
    EXPECT_EQ(app.error(), 0u);
  }
}

TEST(TextBuffers, LinesEndOnlyAtCarriageReturnLineFeed) {
  struct Case {
    const char* name;
    std::string text;
    // The destination's size in bytes. A call delivers at most size - 2 characters: with 11, a
    // line of 9 fits exactly, and 20 x's come out as 9, 9 and 2.
    uint32_t size;
    std::vector<std::string> lines;  // then a FALSE with an empty line
    // Runs parallel to lines: the error after each call, 5 when the line was cut and its rest is
    // left for the next call, 0 when it was complete. A complete line also clears an earlier 5.
    std::vector<uint32_t> errors;
  } cases[] = {
      {"CR LF", "a\r\nb", 256, {"a", "b"}, {0, 0}},
      {"LF alone", "a\nb", 256, {"a\nb"}, {0}},
      {"CR alone", "a\rb\r\n", 256, {"a\rb"}, {0}},
      {"long line", std::string(20, 'x') + "\r\nz", 11, {"xxxxxxxxx", "xxxxxxxxx", "xx", "z"}, {5, 5, 0, 0}},
      {"exact fit", "123456789\r\n", 11, {"123456789"}, {0}},
      {"empty lines", "\r\n\r\nq", 256, {"", "", "q"}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TxbApp app(kTxbArena);
    uint32_t h = TxbNew(app.db(), 0, c.text.c_str());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      bool ok = false;
      EXPECT_EQ(Line(app, h, c.size, &ok), c.lines[i]) << i;
      EXPECT_TRUE(ok);
      EXPECT_EQ(app.error(), c.errors[i]) << i;
    }
    // No call here sets 77, so the check below would notice both a cleared error and a new one.
    app.setError(77);
    bool ok = true;
    EXPECT_EQ(Line(app, h, c.size, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(app.error(), 77u);  // the end leaves the error as it was
    // Rewinding works after the end was reached, and the next read starts again with the first
    // line.
    EXPECT_TRUE(TxbRewind(app.db(), h));
    EXPECT_EQ(Line(app, h, c.size, &ok), c.lines[0]);
  }
}

// A destination of one byte (a STRING of maximum length 0) gets its zero
// byte and nothing else; the line stays.
TEST(TextBuffers, ADestinationOfOneByteGetsOnlyItsZeroByte) {
  TxbApp app(kBlockMode);
  uint32_t h = TxbNew(app.db(), 0, "abc\r\n");
  // A heap block of exactly one byte lets a memory checker catch a write behind it, which a larger
  // local array would hide.
  auto* one = static_cast<char*>(std::malloc(1));
  one[0] = 'X';
  EXPECT_TRUE(TxbGetLine(app.db(), h, one, 1));
  EXPECT_EQ(one[0], 0);
  // The call succeeds although it delivered no character; only error 5 tells that the line was
  // cut.
  EXPECT_EQ(app.error(), 5u);
  std::free(one);
  // With size 0 there is not even room for the zero byte, so this fails instead of reporting a cut
  // line. The full "abc" read afterwards shows that neither call moved the position.
  EXPECT_FALSE(TxbGetLine(app.db(), h, nullptr, 0));
  bool ok = false;
  EXPECT_EQ(Line(app, h, 16, &ok), "abc");
}

TEST(TextBuffers, CopiesAndAppendsOfABufferOntoItselfFailInBothModes) {
  for (int32_t heap : {kTxbArena, kBlockMode}) {
    SCOPED_TRACE(heap);
    TxbApp app(heap);
    uint32_t h = TxbNew(app.db(), 0, "same");
    uint32_t other = TxbNew(app.db(), 0, "other");
    // Source and destination being the same buffer gives error 4, the same code as a handle that
    // names no buffer, and the text stays as it was.
    EXPECT_FALSE(TxbCopy(app.db(), h, h));
    EXPECT_EQ(app.error(), 4u);
    EXPECT_FALSE(TxbAppendTxb(app.db(), h, h));
    EXPECT_EQ(app.error(), 4u);
    EXPECT_EQ(app.text(h), "same");
    EXPECT_TRUE(TxbAppendTxb(app.db(), h, other));
    EXPECT_EQ(app.text(h), "sameother");
    EXPECT_TRUE(TxbCopy(app.db(), other, h));
    EXPECT_EQ(app.text(other), "sameother");
    EXPECT_EQ(app.descriptor(other).position, 0u);
    // A buffer edited to share the other's data block (its capacity
    // matching) reads it, but no copy or append runs between the two: it
    // would free the block it reads.
    uint32_t twin = TxbNew(app.db(), 0, "sameother");
    TxbDescriptor d = app.descriptor(other);
    // Offset 4 is the capacity and offset 12 the data handle. Both are copied because a capacity
    // larger than the data block is refused on reading, and then the failures below would not show
    // the check for a shared block.
    app.poke(twin, 4, &d.capacity, 4);
    app.poke(twin, 12, &d.dataHandle, 4);
    EXPECT_EQ(app.text(twin), "sameother");
    // Both directions count, since either buffer may be the one whose block is replaced while the
    // other is read.
    for (auto [a, b] : {std::pair{twin, other}, std::pair{other, twin}}) {
      EXPECT_FALSE(TxbCopy(app.db(), a, b));
      EXPECT_EQ(app.error(), 4u);
      EXPECT_FALSE(TxbAppendTxb(app.db(), a, b));
      EXPECT_EQ(app.error(), 4u);
    }
    EXPECT_EQ(app.text(other), "sameother");
  }
}

// Every operation refuses what is no text buffer and touches nothing.
TEST(TextBuffers, HandlesThatNameNoBufferGiveErrorFour) {
  for (int32_t heap : {kTxbArena, kBlockMode}) {
    SCOPED_TRACE(heap);
    TxbApp app(heap);
    Z8STR_DBTABLE* db = app.db();
    uint32_t good = TxbNew(db, 0, "kept");
    uint32_t freed = TxbNew(db, 0, "gone");
    uint32_t node = HandleHeapAlloc(db, 40);  // some other kind of block
    // The block is live and, at 40 bytes, large enough for a descriptor, so only its first four
    // bytes, where a buffer has its tag, tell it apart.
    app.poke(node, 0, "NODE", 4);
    // Freed after the last allocation: another one before the loop could take over the handle
    // number, and freed would then name a live block.
    ASSERT_TRUE(TxbFree(db, freed));
    std::vector<uint8_t> nodeBefore = app.block(node);
    // The null handle, one whose buffer is gone, one never given out, and one naming a block of
    // another kind.
    for (uint32_t bad : {0u, freed, 999u, node}) {
      SCOPED_TRACE(bad);
      // The operations that deliver text must leave this alone on a bad handle, without even a
      // zero byte at its start.
      char out[8] = "unset";
      using Op = std::function<bool()>;
      // Calls that return a length are compared with 0, so false means failure for each entry.
      // Copy and append appear twice to put the bad handle once in the place of the destination
      // and once in that of the source.
      std::vector<Op> ops = {
          [&] { return TxbLength(db, bad) != 0; },
          [&] { return TxbGetData(db, bad, out, sizeof out) != 0; },
          [&] { return TxbReserve(db, bad, 100); },
          [&] { return TxbSet(db, bad, "x", 1); },
          [&] { return TxbCopy(db, bad, good); },
          [&] { return TxbCopy(db, good, bad); },
          [&] { return TxbRewind(db, bad); },
          [&] { return TxbGetLine(db, bad, out, sizeof out); },
          [&] { return TxbAppend(db, bad, "x"); },
          [&] { return TxbAppendTxb(db, bad, good); },
          [&] { return TxbAppendTxb(db, good, bad); },
          [&] { return TxbWriteFile(db, bad, "/tmp/never-written-by-txb"); },
          [&] { return TxbAnsiToUtf8(db, bad); },
          [&] { return TxbUtf8ToAnsi(db, bad); },
          [&] { return TxbFree(db, bad); },
      };
      for (size_t i = 0; i < ops.size(); ++i) {
        // Cleared before each operation, so that a 4 left by the one before cannot pass for its
        // own.
        app.setError(0);
        EXPECT_FALSE(ops[i]()) << i;
        EXPECT_EQ(app.error(), 4u) << i;
      }
      EXPECT_STREQ(out, "unset");
    }
    EXPECT_EQ(app.text(good), "kept");
    EXPECT_EQ(app.block(node), nodeBefore);
    // Two buffers were made and one was freed; the refused frees in the loop must not have lowered
    // the count further.
    EXPECT_EQ(app.status()->textBufferCount, 1u);
    EXPECT_TRUE(TxbFree(db, good));
    EXPECT_FALSE(TxbFree(db, good));
    EXPECT_EQ(app.status()->textBufferCount, 0u);  // never below 0
  }
}

// Blocks as an edited ".hot" image may leave them: the descriptor's
// capacity beyond its data block, a buffer naming itself or another
// buffer's block, a text without its zero byte, a short descriptor.
TEST(TextBuffers, EditedBlocksAreRefusedOrReadWithinTheirSize) {
  struct Case {
    const char* name;
    // Gets the handle of the buffer to damage and that of an intact neighbour, which some edits
    // point to.
    std::function<void(TxbApp&, uint32_t h, uint32_t other)> edit;
  } cases[] = {
      {"capacity beyond the block", [](TxbApp& a, uint32_t h, uint32_t) {
         uint32_t big = 1u << 20;
         a.poke(h, 4, &big, 4);
       }},
      {"data handle is the descriptor", [](TxbApp& a, uint32_t h, uint32_t) { a.poke(h, 12, &h, 4); }},
      {"data handle is the other buffer's", [](TxbApp& a, uint32_t h, uint32_t other) {
         // The neighbour's block holds "other text" in 11 bytes while the edited descriptor still
         // claims 40, so the capacity reaches beyond the block it now names.
         uint32_t d = a.descriptor(other).dataHandle;
         a.poke(h, 12, &d, 4);
       }},
      {"data handle is the other descriptor", [](TxbApp& a, uint32_t h, uint32_t other) { a.poke(h, 12, &other, 4); }},
      {"no zero byte", [](TxbApp& a, uint32_t h, uint32_t) {
         uint32_t d = a.descriptor(h).dataHandle;
         // Fills all 40 bytes of the capacity, so a search for the end of the text finds none
         // inside the block and must stop there.
         std::vector<uint8_t> fill(a.descriptor(h).capacity, 'z');
         a.poke(d, 0, fill.data(), static_cast<uint32_t>(fill.size()));
       }},
  };
  for (int32_t heap : {kTxbArena, kBlockMode}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (heap < 0 ? " block mode" : " arena"));
      // A new heap for each case, as an edit stays in the blocks and would spoil the next one.
      TxbApp app(heap);
      Z8STR_DBTABLE* db = app.db();
      uint32_t other = TxbNew(db, 0, "other text");
      // The capacity is 40 for a text of 6, and the out buffer below has 64 bytes, so no operation
      // can fail for want of room in the destination.
      uint32_t h = TxbNew(db, 40, "edited");
      c.edit(app, h, other);
      char out[64];
      for (auto op : std::vector<std::function<bool()>>{
               [&] { return TxbLength(db, h) != 0; },
               [&] { return TxbGetData(db, h, out, sizeof out) != 0; },
               [&] { return TxbAppend(db, h, std::string(100, 'n').c_str()); },
               [&] { return TxbCopy(db, h, other); },
               [&] { return TxbCopy(db, other, h); },
               [&] { return TxbAppendTxb(db, other, h); },
               [&] { return TxbGetLine(db, h, out, sizeof out); },
               [&] { return TxbAnsiToUtf8(db, h); },
           }) {
        app.setError(0);
        EXPECT_FALSE(op());
        EXPECT_EQ(app.error(), 4u);
      }
      // The neighbour was destination and source of refused calls, and in some cases the damaged
      // buffer pointed at its blocks, yet its text is whole.
      EXPECT_EQ(app.text(other), "other text");
    }
  }
}

TEST(TextBuffers, AFullHeapKeepsTheText) {
  // Small enough that a few appends fill it; the limit of 100 in the loop only ends the test if
  // the heap never reports being full.
  TxbApp app(256);
  uint32_t h = TxbNew(app.db(), 0, "start");
  ASSERT_NE(h, 0u);
  bool ok = true;
  int appends = 0;
  while (ok && appends < 100) {
    ok = TxbAppend(app.db(), h, "0123456789");
    // Adds 1 for a success and 0 for the failure that ends the loop, so appends counts exactly the
    // pieces expected in the text.
    appends += ok;
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(app.error(), 9u);
  // The append that found no room must leave the old text complete, with nothing of the new piece
  // behind it.
  EXPECT_EQ(app.text(h), "start" + [&] {
    std::string s;
    for (int i = 0; i < appends; ++i) s += "0123456789";
    return s;
  }());
  EXPECT_FALSE(TxbReserve(app.db(), h, 0x40000000u));  // beyond any block
  EXPECT_EQ(app.error(), 9u);
  EXPECT_EQ(TxbNew(app.db(), 5000, nullptr), 0u);
  EXPECT_EQ(app.error(), 9u);
}

// Pieces from a reader that never waits: each keeps its text up to its
// first zero byte while the count takes all its bytes; reads may give less
// than asked; at most the pieces allowed are taken, and no byte behind them
// is read.
TEST(TextBuffers, PiecesKeepTheirTextUpToAZeroByteAndCountEveryByte) {
  using namespace std::string_literals;
  // For "zero bytes", pieces of 4 are "ab\0c", "defg", "\0h\0\0" and "ijk", which keep "ab",
  // "defg", nothing and "ijk" but count 15. With reads of 3 the same source splits as "ab\0",
  // "cde", "fg\0", "h\0\0", "ijk", so "c" and "h" survive: the text depends on where the reads
  // divide it.
  struct Case {
    const char* name;
    std::string source;
    uint32_t pieceSize, maxPieces, readMax;
    std::string text;  // after "xy", the text there before
    uint32_t taken;
  } cases[] = {
      {"whole", "abcdefghij", 4, 10, 1000, "abcdefghij", 10},
      {"zero bytes", "ab\0cdefg\0h\0\0ijk"s, 4, 10, 1000, "abdefgijk", 15},
      {"pieces allowed", "abcdefghijklmnopqrst", 4, 3, 1000, "abcdefghijkl", 12},
      {"short reads", "ab\0cdefg\0h\0\0ijk"s, 4, 10, 3, "abcdefghijk", 15},
      {"one byte reads", "a\0bc"s, 255, 3, 1, "ab", 3},
      {"nothing waits", "", 4, 10, 1000, "", 0},
  };
  for (int32_t heap : {kTxbArena, kBlockMode}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(heap) + " " + c.name);
      TxbApp app(heap);
      uint32_t h = TxbNew(app.db(), 0, "xy");
      size_t read = 0;
      uint32_t taken = TxbAppendPieces(app.db(), h, c.pieceSize, c.maxPieces, [&](char* bytes, uint32_t want) {
        // Gives the least of what is asked, what one read may give and what is left. At the end of
        // the source that is 0, which ends the pieces.
        size_t n = std::min<size_t>({want, c.readMax, c.source.size() - read});
        std::memcpy(bytes, c.source.data() + read, n);
        read += n;
        return static_cast<uint32_t>(n);
      });
      EXPECT_EQ(taken, c.taken);
      // The reader has handed out exactly the bytes counted, so nothing was taken from it and then
      // dropped.
      EXPECT_EQ(read, c.taken);
      EXPECT_EQ(app.error(), 0u);
      EXPECT_EQ(app.text(h), "xy" + c.text);
      // The 2 is for "xy" and the 1 for the zero byte: "whole" ends with 13, and zero bytes in the
      // source take up no capacity.
      EXPECT_EQ(app.descriptor(h).capacity, 2 + c.text.size() + 1);
    }
  }
}

// The piece the heap has no room for ends the pieces (error 9) uncounted:
// the pieces before it are in the text, nothing behind it has been read.
TEST(TextBuffers, PiecesStopAtTheFirstThatFindsNoRoom) {
  // More than either heap holds, and less than the 1024 pieces of 255 allowed below, so only the
  // lack of room can end the pieces with error 9. As 255 is no multiple of 26, a lost or doubled
  // piece would break the run of letters.
  std::string source;
  for (int i = 0; i < 20000; ++i) source += static_cast<char>('a' + i % 26);
  for (int32_t heap : {4096, 16384}) {
    SCOPED_TRACE(heap);
    TxbApp app(heap);
    uint32_t h = TxbNew(app.db(), 0, "xy");
    size_t read = 0;
    uint32_t taken = TxbAppendPieces(app.db(), h, 255, 1024, [&](char* bytes, uint32_t want) {
      size_t n = std::min<size_t>(want, source.size() - read);
      std::memcpy(bytes, source.data() + read, n);
      read += n;
      return static_cast<uint32_t>(n);
    });
    EXPECT_EQ(app.error(), 9u);
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(taken % 255, 0u);
    // One piece more was read than counted: room is found missing only once its bytes are there.
    // With three pieces kept, taken is 765 and read 1020.
    EXPECT_EQ(read, taken + 255);
    EXPECT_EQ(app.text(h), "xy" + source.substr(0, taken));
    // The last piece would not have fitted beside the text.
    EXPECT_FALSE(TxbAppend(app.db(), h, source.data() + taken, 255));
  }
}

TEST(TextBuffers, CodePageZeroIsWindows1252) {
  struct Case {
    std::string text;
    // Chooses the direction: true converts from the code page to UTF-8, false back.
    bool toUtf8;
    std::string want;
  } cases[] = {
      {"\xE9", true, "\xC3\xA9"},
      {"\xC3\xA9", false, "\xE9"},
      {"\x80", true, "\xE2\x82\xAC"},
      {"\xFF", false, "?"},  // no UTF-8 at all
      {"h\xC3\xA9llo", false, "h\xE9llo"},
      {"", true, ""},
  };
  for (int32_t heap : {kTxbArena, kBlockMode}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      TxbApp app(heap);
      uint32_t h = TxbNew(app.db(), 0, (c.text + "\r\n").c_str());
      char line[8];
      // Moves the position behind the first line, so that the 0 expected after the conversion
      // shows a reset. Conversion can change the text's length, and an old offset could then point
      // into the middle of a character.
      TxbGetLine(app.db(), h, line, sizeof line);
      EXPECT_TRUE(c.toUtf8 ? TxbAnsiToUtf8(app.db(), h) : TxbUtf8ToAnsi(app.db(), h));
      EXPECT_EQ(app.text(h), c.want + "\r\n");
      EXPECT_EQ(app.descriptor(h).position, 0u);
    }
  }
}

// Each test gets its own directory and its own heap of 65536 bytes, enough for the texts of
// several thousand bytes used here.
struct TxbFiles : ::testing::Test {
  TempDir dir{false};
  TxbApp app{1 << 16};
  std::string file(const std::string& name) const { return dir.file(name); }
};

TEST_F(TxbFiles, AFileComesInWholeAndGoesOutByteForByte) {
  std::vector<uint8_t> bytes(3000);
  // Runs through 1 to 255 and leaves out 0, which would end the text early. Carriage returns, line
  // feeds and bytes above 127 are all included, so any conversion on the way in or out would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(1 + i % 255);
  WriteFileBytes(file("in.bin"), bytes);
  uint32_t h = TxbNewFromFile(app.db(), file("in.bin"));
  ASSERT_NE(h, 0u);
  EXPECT_EQ(app.error(), 0u);
  EXPECT_EQ(app.descriptor(h).capacity, 3001u);
  EXPECT_EQ(TxbLength(app.db(), h), 3000u);
  ASSERT_TRUE(TxbWriteFile(app.db(), h, file("out.bin")));
  EXPECT_EQ(ReadFileBytes(file("out.bin")), bytes);
}

// A file shorter than the buffer (it shrank since it was measured) keeps
// the bytes of its last, short piece.
TEST_F(TxbFiles, AShortLastPieceIsKept) {
  // A capacity of 3001 holds 3000 characters and the zero byte, which is why the longer file below
  // is cut at 3000.
  uint32_t h = TxbNew(app.db(), 3001, nullptr);
  WriteFileText(file("short.txt"), std::string(1500, 'r'));
  EXPECT_TRUE(TxbReadFile(app.db(), h, file("short.txt")));
  EXPECT_EQ(TxbLength(app.db(), h), 1500u);
  WriteFileText(file("long.txt"), std::string(5000, 'l'));
  EXPECT_TRUE(TxbReadFile(app.db(), h, file("long.txt")));
  EXPECT_EQ(TxbLength(app.db(), h), 3000u);  // the buffer is not enlarged
}

TEST_F(TxbFiles, WhatIsNoReadableFileFailsAtOnce) {
  WriteFileText(file("empty.txt"), "");
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(file("folder").c_str(), 0700), 0);
  for (const char* name : {"missing.txt", "empty.txt", "fifo", "folder", "nofolder/x.txt"}) {
    SCOPED_TRACE(name);
    app.setError(0);
    EXPECT_EQ(TxbNewFromFile(app.db(), file(name)), 0u);
    // The empty file fails here too, although it opens: a new buffer is made only from a file that
    // has bytes.
    EXPECT_EQ(app.error(), 6u);
    // An empty file opens: the buffer reads it as an empty text.
    bool opens = std::string(name) == "empty.txt";
    uint32_t h = TxbNew(app.db(), 16, "old");
    EXPECT_EQ(TxbReadFile(app.db(), h, file(name)), opens);
    EXPECT_EQ(app.error(), opens ? 0u : 6u);
    // A failed read empties the buffer as well: "old" is gone in each case, not only for the empty
    // file.
    EXPECT_EQ(app.text(h), "");
  }
  EXPECT_EQ(TxbNewFromFile(app.db(), ""), 0u);
  // One buffer from each of the five rounds; the failed calls of TxbNewFromFile left none behind.
  EXPECT_EQ(app.status()->textBufferCount, 5u);
}

TEST_F(TxbFiles, AWriteThatFailsLeavesTheOldFile) {
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(file("folder").c_str(), 0700), 0);
  uint32_t h = TxbNew(app.db(), 0, std::string(3000, 'n').c_str());
  for (const char* name : {"nofolder/x.txt", "fifo", "folder"}) {
    SCOPED_TRACE(name);
    app.setError(0);
    EXPECT_FALSE(TxbWriteFile(app.db(), h, file(name)));
    EXPECT_EQ(app.error(), 7u);
  }
  struct stat st {};
  ASSERT_EQ(stat(file("fifo").c_str(), &st), 0);
  // The FIFO must still be one: a write that put a regular file in its place would have destroyed
  // it.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  WriteFileText(file("kept.txt"), "the old text");
  {
    // The text of 3000 bytes cannot be written under a limit of 100. The braces end the limit
    // before the old file is checked.
    FileSizeLimit full(100);
    EXPECT_FALSE(TxbWriteFile(app.db(), h, file("kept.txt")));
  }
  EXPECT_EQ(app.error(), 7u);
  EXPECT_EQ(ReadFileText(file("kept.txt")), "the old text");
}

// A file the buffer replaces keeps who may read it: a private file stays
// private instead of coming back readable by everyone.
TEST_F(TxbFiles, ARewrittenFileKeepsItsPermissions) {
  uint32_t h = TxbNew(app.db(), 0, "secret");
  for (mode_t mode : {0600, 0640, 0664}) {
    SCOPED_TRACE(mode);
    WriteFileText(file("private.txt"), "old");
    // Set explicitly, since the mode of a newly created file also depends on the process's umask.
    ASSERT_EQ(chmod(file("private.txt").c_str(), mode), 0);
    ASSERT_TRUE(TxbWriteFile(app.db(), h, file("private.txt")));
    struct stat st {};
    ASSERT_EQ(stat(file("private.txt").c_str(), &st), 0);
    // The mask removes the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadFileText(file("private.txt")), "secret");
  }
}

TEST(TextBuffers, WstringsGoIntoBuffersAndBack) {
  // The arena is enlarged because texts of 32000 characters follow, far beyond 4096 bytes.
  for (int32_t heap : {kTxbArena + 70000, kBlockMode}) {
    SCOPED_TRACE(heap);
    TxbApp app(heap);
    Z8STR_DBTABLE* db = app.db();
    void* w = z8_element(db, Z8T_WSTRING_IDS, 1);
    ASSERT_TRUE(VmStringAssign(db, w, u"h\u00e9llo", 5));
    uint32_t h = TxbNew(db, 32, nullptr);
    // The last argument chooses the bytes in the buffer: true gives UTF-8, with two bytes for the
    // accented letter, false the code page, with one. The way back needs the same choice.
    ASSERT_TRUE(WstrToTxb(db, w, h, true));
    EXPECT_EQ(app.text(h), "h\xC3\xA9llo");
    ASSERT_TRUE(WstrToTxb(db, w, h, false));
    EXPECT_EQ(app.text(h), "h\xE9llo");
    void* back = z8_element(db, Z8T_WSTRING_IDS, 2);
    EXPECT_TRUE(WstrFromTxb(db, back, h, false));
    uint32_t n = 0;
    const char16_t* p = WstrText(db, back, &n);
    EXPECT_EQ(std::u16string(p, n), u"h\u00e9llo");
    // One character above the longest text a WSTRING takes here: 32001 is refused and 32000
    // accepted. The buffer itself holds both.
    ASSERT_TRUE(TxbSet(db, h, std::string(32001, 'w').data(), 32001));
    EXPECT_FALSE(WstrFromTxb(db, back, h, true));
    ASSERT_TRUE(TxbSet(db, h, std::string(32000, 'w').data(), 32000));
    EXPECT_TRUE(WstrFromTxb(db, back, h, true));
    WstrText(db, back, &n);
    EXPECT_EQ(n, 32000u);
    EXPECT_FALSE(WstrToTxb(db, w, 0, true));
    EXPECT_EQ(app.error(), 4u);
  }
}

// The machine saved as a stop saves it, hot-started in a second process:
// the handles held in variables still name the same texts.
TEST(TextBuffers, HandlesHoldAcrossAHotRestartInANewProcess) {
  TxbApp app(kTxbArena);
  Z8STR_DBTABLE* db = app.db();
  std::vector<std::pair<uint32_t, std::string>> held;
  // Made first and freed before the image is taken, so the saved heap has a freed handle below the
  // live ones, and that must still be refused after the restart.
  uint32_t gone = TxbNew(db, 0, "freed before the stop");
  for (const char* t : {"first", "second line\r\nthird", ""}) held.emplace_back(TxbNew(db, 0, t), t);
  TxbFree(db, gone);
  // Grows the first text from 5 to 205 characters after the others exist, so its data needs a
  // larger block while its handle stays the same.
  TxbAppend(db, held[0].first, std::string(200, '+').c_str());
  held[0].second += std::string(200, '+');
  const auto* image = reinterpret_cast<const uint8_t*>(db);
  // A copy of the whole database, taken after the last change; the restart works on these bytes
  // and not on the running machine.
  Bytes hot(image, image + VmDatabaseSize(db));
  CodeImage code = app.m.code();
  // The block runs in a child process, whose exit code is all that reaches this one, so the
  // comparisons are gathered in one bool. It is tested first each time, which keeps a null result
  // of the hot start from being used. The error is read after TxbLength on the freed handle, the
  // call that sets it to 4.
  EXPECT_EXIT(
      {
        uint16_t error = 0;
        Z8STR_DBTABLE* again = VmHotStart(code, hot.data(), hot.size(), 0, &error);
        bool same = again != nullptr;
        for (const auto& [h, want] : held) {
          std::vector<char> out(want.size() + 2);
          same = same && TxbGetData(again, h, out.data(), static_cast<uint32_t>(out.size())) == want.size() &&
                 std::string(out.data()) == want;
        }
        same = same && TxbLength(again, gone) == 0 && VmStatus(again)->lastTextBufferError == 4;
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
