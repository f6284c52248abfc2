/*
 * Exercises the two checksums, then loading, saving and downloading of code files on disk, and
 * finally the header check and the bounded reads on images in memory. A CodeFileRecord carries the
 * state between calls: its kind selects the file extension and the rules, and a successful load
 * fills in data, size and state. A loaded record refuses another load or a download step until
 * FreeCodeFile releases it. File names are relative, so the file tests work in the current folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "code_builder.h"
#include "test_util.h"
#include "z8/codefile.h"

using namespace z8test;

namespace {

TEST(Crc, Crc32OfCodeFiles) {
  // Reference values of the reflected 0xA000A001 register, initial all ones.
  EXPECT_EQ(Crc32Code(nullptr, 0), 0xFFFFFFFFu);
  const uint8_t one[] = {0x00};
  // The register is worked out by hand for one zero byte: the XOR changes nothing, then eight
  // right shifts follow, each mixing in the polynomial when a 1 falls out.
  uint32_t r = 0xFFFFFFFFu;
  r ^= 0;
  for (int i = 0; i < 8; ++i) r = (r & 1) ? (r >> 1) ^ 0xA000A001u : r >> 1;
  EXPECT_EQ(Crc32Code(one, 1), r);
  // Chaining gives the same as one pass.
  const char* text = "123456789";
  auto* p = reinterpret_cast<const uint8_t*>(text);
  // The result for the first 4 bytes becomes the start value for the other 5. This works because
  // the register is returned without a final inversion, as the empty input above shows.
  EXPECT_EQ(Crc32Code(p + 4, 5, Crc32Code(p, 4)), Crc32Code(p, 9));
  EXPECT_NE(Crc32Code(p, 9), 0xCBF43926u);  // not the common CRC-32
}

TEST(Crc, Crc16Modbus) {
  const char* text = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(text), 9), 0x4B37);  // CRC-16/MODBUS check value
  EXPECT_EQ(Crc16(nullptr, 0), 0xFFFF);
  // A Modbus request to unit 1 to read ten registers from address 0. The CRC goes out low byte
  // first, which gives the swapped order.
  const uint8_t req[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
  EXPECT_EQ(Crc16(req, 6), 0xCDC5);  // sent as C5 CD
}

// The record is freed in TearDown, so a loaded image is released even when an ASSERT ends the test
// early.
struct CodeFiles : ::testing::Test {
  TempDir dir;
  CodeFileRecord rec{};
  void SetUp() override { rec.kind = Z8CF_COD; }
  void TearDown() override { FreeCodeFile(&rec); }
};

TEST_F(CodeFiles, BuilderImageLoadsAndPassesTheHeaderCheck) {
  CodeBuilder b;
  b.appName("MIXER").program({68});
  b.writeFile("z8_1.cod");
  ASSERT_EQ(LoadCodeFile(&rec, "z8_1"), 0);
  EXPECT_EQ(rec.state, Z8CF_LOADED);
  EXPECT_EQ(rec.used, 0u);
  // The size covers the whole file, including the four bytes of the CRC trailer.
  EXPECT_EQ(rec.size, b.build().size());
  EXPECT_EQ(CheckCodeHeader(rec.data, rec.size), 0);
  CodeImage img{rec.data, rec.size};
  // The header word holds the offset of the name from the start of the image, not a pointer.
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data + img.word(Z8H_APP)), "MIXER");
}

TEST_F(CodeFiles, OneChangedByteFailsWithTheTraceLine) {
  Bytes img = CodeBuilder().program({68}).build();
  // A single flipped bit in the middle is enough, since a CRC detects every one-bit error.
  img[img.size() / 2] ^= 0x01;
  WriteFileBytes("z8_1.cod", img);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadCodeFile(&rec, "z8_1"), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Invalid code (bad CRC)"), std::string::npos);
  EXPECT_EQ(rec.state, 0);
  EXPECT_EQ(rec.data, nullptr);
  EXPECT_EQ(rec.size, 0u);
  // A failed load clears the record but keeps its kind, so the same record can be used for another
  // try.
  EXPECT_EQ(rec.kind, Z8CF_COD);
}

TEST_F(CodeFiles, BadFilesFailCleanly) {
  // Missing, empty, shorter than the trailer, and a kind that has no file.
  EXPECT_EQ(LoadCodeFile(&rec, "z8_1"), 1);
  WriteFileBytes("z8_1.cod", {});
  EXPECT_EQ(LoadCodeFile(&rec, "z8_1"), 1);
  WriteFileBytes("z8_1.cod", {1, 2, 3});
  EXPECT_EQ(LoadCodeFile(&rec, "z8_1"), 1);
  // Exactly four bytes: the trailer over nothing is 0xFFFFFFFF.
  WriteFileBytes("z8_1.cod", {0xFF, 0xFF, 0xFF, 0xFF});
  // Loading checks only the CRC. Whether the content has a usable header is left to
  // CheckCodeHeader, so a file of nothing but a matching trailer loads.
  EXPECT_EQ(LoadCodeFile(&rec, "z8_1"), 0);
  FreeCodeFile(&rec);
  CodeFileRecord odd{};
  odd.kind = 4;
  EXPECT_EQ(LoadCodeFile(&odd, "z8_1"), 1);
  EXPECT_EQ(odd.data, nullptr);
}

TEST_F(CodeFiles, APipeInPlaceOfTheFileIsRefusedAtOnce) {
  // A named pipe planted under the file's name would hold the caller (the
  // supervisor) until some process writes to it.
  for (uint16_t kind : {Z8CF_COD, Z8CF_MEM, Z8CF_UPD}) {
    CodeFileRecord r{};
    r.kind = kind;
    // The start value is one the load is not expected to return, so a 1 below proves that the call
    // ran to its end.
    int result = -1;
    EXPECT_TRUE(ReturnsDespitePipeAt(std::string("z8_1") + CodeFileExtension(kind),
                                     [&] { result = LoadCodeFile(&r, "z8_1"); }))
        << CodeFileExtension(kind);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.data, nullptr);
  }
}

TEST_F(CodeFiles, LoadedRecordRefusesASecondLoad) {
  CodeBuilder().program({68}).writeFile("z8_1.cod");
  ASSERT_EQ(LoadCodeFile(&rec, "z8_1"), 0);
  uint8_t* first = rec.data;
  EXPECT_EQ(LoadCodeFile(&rec, "z8_1"), 1);
  // The same pointer shows that the refused load neither freed nor replaced the block already
  // held.
  EXPECT_EQ(rec.data, first);
  EXPECT_EQ(rec.state, Z8CF_LOADED);
}

TEST_F(CodeFiles, HotImageLoadsWithoutCrcIntoADatabaseBlock) {
  Z8STR_DBTABLE d[Z8_TABLE_COUNT] = {};
  // The local array d is only the plan for the block: its fixed tables are filled in first, and
  // VmCreateDatabase then makes the database from it.
  VmSetFixedTables(d);
  Z8STR_DBTABLE* db = VmCreateDatabase(d);
  ASSERT_NE(db, nullptr);
  VmStatus(db)->cycleCounter = 77;
  // This record is filled in by hand as if it had been loaded, and it takes over the database
  // block. FreeCodeFile(&mem) releases that block, so db must not be used afterwards.
  CodeFileRecord mem{};
  mem.kind = Z8CF_MEM;
  mem.data = reinterpret_cast<uint8_t*>(db);
  mem.size = VmDatabaseSize(db);
  mem.state = Z8CF_LOADED;
  ASSERT_EQ(SaveCodeImage(&mem, "z8_2"), 0);
  EXPECT_FALSE(FileExists("z8_2.hot.tmp"));
  FreeCodeFile(&mem);

  CodeFileRecord hot{};
  hot.kind = Z8CF_MEM;
  ASSERT_EQ(LoadCodeFile(&hot, "z8_2"), 0);
  auto* again = reinterpret_cast<Z8STR_DBTABLE*>(hot.data);
  // The block states its own size, and that equals the file's length, so a hot image carries no
  // CRC trailer. The 77 set before saving shows that the contents came back from the file.
  EXPECT_EQ(VmDatabaseSize(again), hot.size);
  EXPECT_EQ(VmStatus(again)->cycleCounter, 77u);
  FreeCodeFile(&hot);
}

TEST_F(CodeFiles, SaveFailureLeavesTheOldFile) {
  CodeBuilder().program({68}).writeFile("z8_1.cod");
  std::vector<uint8_t> before = ReadFileBytes("z8_1.cod");
  ASSERT_EQ(LoadCodeFile(&rec, "z8_1"), 0);
  // The target's folder cannot take the temporary file.
  EXPECT_EQ(SaveCodeImage(&rec, "missing_folder/z8_1"), 1);
  // Unloaded and update records cannot be saved.
  CodeFileRecord upd{};
  upd.kind = Z8CF_UPD;
  EXPECT_EQ(SaveCodeImage(&upd, "z8_1"), 1);
  // Saving an unchanged record writes the same bytes again, trailer included, so the comparison
  // holds after the refused saves and after this good one.
  EXPECT_EQ(SaveCodeImage(&rec, "z8_1"), 0);
  EXPECT_EQ(ReadFileBytes("z8_1.cod"), before);
}

// Links planted beside the image, under the old temporary name or the file's
// own name, are never written through.
TEST_F(CodeFiles, SaveAndDownloadNeverWriteThroughAPlantedLink) {
  // The victim lies in a second folder and its text is the probe: any write through a link would
  // change it.
  TempDir outside(false);
  const std::string victim = outside.file("victim");
  WriteFileText(victim, "victim");
  CodeBuilder().program({68}).writeFile("z8_1.cod");
  ASSERT_EQ(LoadCodeFile(&rec, "z8_1"), 0);
  ASSERT_EQ(::symlink(victim.c_str(), "z8_1.cod.tmp"), 0);
  // A link under the temporary name does not stop the save, which still puts the full image under
  // the final name.
  EXPECT_EQ(SaveCodeImage(&rec, "z8_1"), 0);
  EXPECT_EQ(ReadFileText(victim), "victim");
  EXPECT_EQ(ReadFileBytes("z8_1.cod"), std::vector<uint8_t>(rec.data, rec.data + rec.size));

  ASSERT_EQ(::symlink(victim.c_str(), "z8_4.cod"), 0);
  CodeFileRecord cod{};
  cod.kind = Z8CF_COD;
  // A download writes directly under the final name, so a link there makes both creating and
  // appending fail.
  EXPECT_EQ(CreateDownloadFile(&cod, "z8_4"), 1);
  const uint8_t block[] = {1, 2, 3};
  EXPECT_EQ(AppendDownloadFile(&cod, block, sizeof(block), "z8_4"), 1);
  EXPECT_EQ(ReadFileText(victim), "victim");
}

// The steps of a download are create, append as often as needed, check, then load.
TEST_F(CodeFiles, DownloadCreatesAppendsChecksAndLoads) {
  CodeFileRecord upd{};
  upd.kind = Z8CF_UPD;
  Bytes img = CodeBuilder().program({68}).build();
  ASSERT_EQ(CreateDownloadFile(&upd, "z8_3"), 0);
  EXPECT_EQ(CheckDownloadFile(&upd, "z8_3"), 1);  // empty
  // The second block takes the remainder, so an odd size loses nothing: 101 bytes would go as 50
  // and 51.
  size_t half = img.size() / 2;
  ASSERT_EQ(AppendDownloadFile(&upd, img.data(), half, "z8_3"), 0);
  ASSERT_EQ(AppendDownloadFile(&upd, img.data() + half, img.size() - half, "z8_3"), 0);
  EXPECT_EQ(CheckDownloadFile(&upd, "z8_3"), 0);
  EXPECT_EQ(ReadFileBytes("z8_3.upd"), img);
  ASSERT_EQ(LoadCodeFile(&upd, "z8_3"), 0);
  // A loaded record takes no more download steps.
  EXPECT_EQ(CreateDownloadFile(&upd, "z8_3"), 1);
  EXPECT_EQ(AppendDownloadFile(&upd, img.data(), 1, "z8_3"), 1);
  FreeCodeFile(&upd);
  // A memory record has no download file.
  CodeFileRecord mem{};
  mem.kind = Z8CF_MEM;
  EXPECT_EQ(CreateDownloadFile(&mem, "z8_3"), 1);
  EXPECT_EQ(CheckDownloadFile(&mem, "z8_3"), 1);
  // Appending without a created file fails.
  EXPECT_EQ(AppendDownloadFile(&rec, img.data(), 4, "z8_9"), 1);
}

// Each failing row has one wrong field, and the result names it: 2 for the format, 3 for the magic
// and 4 for the version. A shortened magic is not accepted as a prefix.
TEST(CodeHeader, Checks) {
  struct Case { uint32_t format; std::string magic; std::string version; int expected; };
  const Case cases[] = {
      {1, "Z8RTI", "1.0", 0}, {1, "Z8RTI", "1.1", 0}, {0x11, "Z8RTI", "1.1", 0},
      {2, "Z8RTI", "1.1", 2}, {0x10, "Z8RTI", "1.1", 2}, {1, "Z8RTX", "1.1", 3},
      {1, "Z8RT", "1.1", 3},  {1, "Z8RTI", "1.2", 4},    {1, "Z8RTI", "2.0", 4},
  };
  for (const Case& c : cases) {
    Bytes img = CodeBuilder().format(c.format).magic(c.magic).version(c.version).build();
    EXPECT_EQ(CheckCodeHeader(img.data(), img.size()), c.expected) << c.magic << " " << c.version;
  }
}

TEST(CodeHeader, OffsetsOutsideTheImageAreRefused) {
  Bytes img = CodeBuilder().build(false);
  EXPECT_EQ(CheckCodeHeader(nullptr, 0), 2);
  // Three bytes cannot hold the 32-bit format word, so this fails in the same way as no image at
  // all.
  EXPECT_EQ(CheckCodeHeader(img.data(), 3), 2);
  Bytes bad = img;
  // The word at offset 4 locates the identification. This value is close to the 32-bit limit,
  // where adding 16 would wrap to 0, so the bounds check must hold without trusting such a sum.
  uint32_t far = 0xFFFFFFF0u;
  std::memcpy(&bad[4], &far, 4);
  EXPECT_EQ(CheckCodeHeader(bad.data(), bad.size()), 3);
  // The identification cut off before its version.
  uint32_t ident = z8_rd32(&img[4]);
  // Only the size passed in shrinks. The magic and its zero take 6 of the 10 bytes, so the check
  // gets past it and stops at the version.
  EXPECT_EQ(CheckCodeHeader(img.data(), ident + 10), 4);
}

TEST(CodeImageReads, StayInside) {
  const uint8_t data[] = {1, 0, 2, 0, 'a', 'b', 0, 'c'};
  CodeImage img{data, sizeof(data)};
  bool ok = true;
  EXPECT_EQ(img.u16(0, &ok), 1);
  // The bytes 61 62 00 63 are read low byte first, and the read ends exactly at the image's last
  // byte. One position further, it would need a ninth byte.
  EXPECT_EQ(img.u32(4, &ok), 0x63006261u);
  EXPECT_TRUE(ok);
  img.u32(5, &ok);
  EXPECT_FALSE(ok);
  size_t len = 0;
  EXPECT_TRUE(img.textLen(4, 16, &len));
  EXPECT_EQ(len, 2u);
  EXPECT_FALSE(img.textLen(7, 16, &len));  // no zero before the end
  // The limit of 2 covers only the two letters, and the zero comes just after them.
  EXPECT_FALSE(img.textLen(4, 2, &len));   // no zero within the limit
}

}  // namespace
