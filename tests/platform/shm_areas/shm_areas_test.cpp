// The monitors' shared-memory libraries against the objects the runtime and
// other programs hold: the calls' checks, the runtime's view of an area, a
// peer holding the mutex, a peer shrinking the object, a stopped creator.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/corvanesharedmem.h"
#include "platform/ipc.h"
#include "platform/tavrimmem.h"

namespace ipc = platform::ipc;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char16_t kDint[] = u"Local\\XN4_CORVANE_DINT";
constexpr char kDintNarrow[] = "Local\\XN4_CORVANE_DINT";
constexpr int64_t kBigOffset = std::numeric_limits<int64_t>::max();

class ShmAreas : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    ns_ = "corvane-shm-areas-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    ::setenv(ipc::kNamespaceEnv, ns_.c_str(), 1);
  }
  void TearDown() override {
    for (int h = 1; h <= 255; ++h) CVN_CloseSharedMem(static_cast<uint16_t>(h));
    sm_CloseExt();
    ipc::ClearFailures();
    ipc::RemoveNamespaceObjects();
    ::unsetenv(ipc::kNamespaceEnv);
  }
  // A second process sets the object's size, as a peer may at any moment.
  static void PeerTruncates(const std::string& name, off_t size) {
    const std::string posix = ipc::PosixName(name);
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::shm_open(posix.c_str(), O_RDWR, 0600);
      ::_exit(fd >= 0 && ::ftruncate(fd, size) == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  static off_t ObjectSize(const std::string& name) {
    struct stat st {};
    return ::stat(("/dev/shm" + ipc::PosixName(name)).c_str(), &st) == 0 ? st.st_size : -1;
  }
  std::string ns_;
};

TEST_F(ShmAreas, LinksAreasAndChecksEveryCall) {
  uint16_t h = 0;
  std::u16string longName(240, u'A');
  struct Case {
    const char16_t* name;
    uint32_t size;
    int32_t mode;
    uint16_t* handle;
    int32_t result;
  } cases[] = {
      {nullptr, 4000, 1, &h, CVN_ERR_ARGUMENT},     {kDint, 0, 1, &h, CVN_ERR_ARGUMENT},
      {kDint, 4000, 2, &h, CVN_ERR_ARGUMENT},       {kDint, 4000, 1, nullptr, CVN_ERR_ARGUMENT},
      {u"", 4000, 1, &h, CVN_ERR_ARGUMENT},         {longName.c_str(), 16, 1, &h, CVN_ERR_ARGUMENT},
      {kDint, 4000, CVN_LINK_ONLY, &h, CVN_ERR_LINK},
  };
  for (const Case& c : cases) EXPECT_EQ(CVN_LinkCreateSharedMem(c.name, c.size, c.mode, c.handle), c.result);
  EXPECT_EQ(h, 0);

  ASSERT_EQ(CVN_LinkCreateSharedMem(kDint, 4000, CVN_LINK_OR_CREATE, &h), 0);
  EXPECT_EQ(h, 1);
  uint16_t h2 = 0;
  ASSERT_EQ(CVN_LinkCreateSharedMem(kDint, 4000, CVN_LINK_ONLY, &h2), 0);
  EXPECT_EQ(h2, 2);
  uint16_t bigger = 0;
  EXPECT_EQ(CVN_LinkCreateSharedMem(kDint, 4001, CVN_LINK_OR_CREATE, &bigger), CVN_ERR_LINK);

  const uint32_t v = 0x11223344;
  uint32_t out = 0;
  EXPECT_EQ(CVN_WriteToSharedMem(h, 3996, &v, 4), 0);
  EXPECT_EQ(CVN_ReadFromSharedMem(h2, 3996, &out, 4), 0);
  EXPECT_EQ(out, v);
  uint8_t fresh[4] = {1, 1, 1, 1};
  EXPECT_EQ(CVN_ReadFromSharedMem(h, 0, fresh, 4), 0);
  EXPECT_EQ(fresh[0] | fresh[1] | fresh[2] | fresh[3], 0) << "a created area starts zero";

  struct Access {
    uint16_t handle;
    int64_t offset;
    uint32_t count;
    bool buffer;
    int32_t result;
  } accesses[] = {
      {0, 0, 4, true, CVN_ERR_HANDLE},       {3, 0, 4, true, CVN_ERR_HANDLE},
      {1, -1, 1, true, CVN_ERR_OUTSIDE},     {1, 4000, 1, true, CVN_ERR_OUTSIDE},
      {1, 3999, 2, true, CVN_ERR_OUTSIDE},   {1, kBigOffset, 4, true, CVN_ERR_OUTSIDE},
      {1, 0, 4001, true, CVN_ERR_OUTSIDE},   {1, 0, 4, false, CVN_ERR_ARGUMENT},
      {1, 4000, 0, true, 0},
  };
  for (const Access& a : accesses) {
    uint8_t buf[8] = {};
    void* p = a.buffer ? buf : nullptr;
    EXPECT_EQ(CVN_ReadFromSharedMem(a.handle, a.offset, p, a.count), a.result) << a.handle << " " << a.offset;
    EXPECT_EQ(CVN_WriteToSharedMem(a.handle, a.offset, p, a.count), a.result) << a.handle << " " << a.offset;
  }

  // A closed handle answers no more and is handed out again.
  EXPECT_EQ(CVN_CloseSharedMem(h), 0);
  EXPECT_EQ(CVN_ReadFromSharedMem(h, 0, &out, 4), CVN_ERR_HANDLE);
  EXPECT_EQ(CVN_CloseSharedMem(h), CVN_ERR_HANDLE);
  uint16_t again = 0;
  ASSERT_EQ(CVN_LinkCreateSharedMem(kDint, 4000, CVN_LINK_ONLY, &again), 0);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(CVN_ReadFromSharedMem(again, 3996, &out, 4), 0);
  EXPECT_EQ(out, v);
}

// The runtime maps a Shm2 group of the same name: whichever side starts
// first, both see the same bytes.
TEST_F(ShmAreas, TheRuntimesGroupOfTheSameNameIsTheSameArea) {
  for (bool runtimeFirst : {true, false}) {
    SCOPED_TRACE(runtimeFirst);
    std::unique_ptr<ipc::Mapping> group;
    uint16_t h = 0;
    if (runtimeFirst) group = ipc::Mapping::Open(kDintNarrow, 4000, ipc::OpenMode::CreateOnly, nullptr);
    ASSERT_EQ(CVN_LinkCreateSharedMem(kDint, 4000, CVN_LINK_OR_CREATE, &h), 0);
    if (!runtimeFirst) group = ipc::Mapping::Open(kDintNarrow, 4000, ipc::OpenMode::LinkOnly, nullptr);
    ASSERT_NE(group, nullptr);
    auto* view = static_cast<uint8_t*>(group->Map());
    ASSERT_NE(view, nullptr);
    const int32_t counter = 4711;
    std::memcpy(view + 8, &counter, 4);
    int32_t seen = 0;
    EXPECT_EQ(CVN_ReadFromSharedMem(h, 8, &seen, 4), 0);
    EXPECT_EQ(seen, counter);
    const int32_t typed = -5;
    EXPECT_EQ(CVN_WriteToSharedMem(h, 12, &typed, 4), 0);
    std::memcpy(&seen, view + 12, 4);
    EXPECT_EQ(seen, typed);
    ipc::Mapping::Unmap(view);
    CVN_CloseSharedMem(h);
  }
}

// A peer that holds the mutex delays one call by the bounded wait; the calls
// after it fail at once until the back-off is over, so a refresh of many
// cells never freezes the window.
TEST_F(ShmAreas, AHeldMutexDelaysOneCallThenCallsFailAtOnce) {
  uint16_t h = 0;
  ASSERT_EQ(CVN_LinkCreateSharedMem(kDint, 4000, CVN_LINK_OR_CREATE, &h), 0);
  std::unique_ptr<ipc::Mutex> peer = ipc::Mutex::Create(std::string(kDintNarrow) + ".mutex", nullptr);
  ASSERT_TRUE(peer->Wait(0));
  int32_t v = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(CVN_ReadFromSharedMem(h, 0, &v, 4), CVN_ERR_BUSY);
  const auto first = Clock::now() - t0;
  EXPECT_GE(first, milliseconds(200));
  EXPECT_LT(first, milliseconds(5000));
  t0 = Clock::now();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(CVN_WriteToSharedMem(h, 0, &v, 4), CVN_ERR_BUSY);
  EXPECT_LT(Clock::now() - t0, first) << "fifty calls in the back-off take less than one wait";
  peer->Release();
  std::this_thread::sleep_for(milliseconds(1100));
  EXPECT_EQ(CVN_ReadFromSharedMem(h, 0, &v, 4), 0);
}

// A peer that shrinks the object to nothing (ftruncate to 0) makes copies
// fail: no fault, no area grown back by a write; once it is whole again the
// copies work.
TEST_F(ShmAreas, APeerShrinkingTheObjectMakesCopiesFailNotFault) {
  uint16_t h = 0;
  ASSERT_EQ(CVN_LinkCreateSharedMem(kDint, 4000, CVN_LINK_OR_CREATE, &h), 0);
  ASSERT_EQ(sm_WriteOneInt16RegExt(2, 7, 0x1234), SM_OK);
  PeerTruncates(kDintNarrow, 0);
  PeerTruncates(TAVRIM_MEMORY_NAME, 0);
  int32_t v = 7;
  EXPECT_EQ(CVN_ReadFromSharedMem(h, 3996, &v, 4), CVN_ERR_SHRUNK);
  EXPECT_EQ(CVN_WriteToSharedMem(h, 3996, &v, 4), CVN_ERR_SHRUNK);
  EXPECT_EQ(ObjectSize(kDintNarrow), 0);
  uint16_t r = 0;
  EXPECT_EQ(sm_ReadInt16RegsExt(2, 7, 1, &r), SM_ERR_SHRUNK);
  EXPECT_EQ(sm_WriteOneBitExt(0, 0, 1), SM_ERR_SHRUNK);
  EXPECT_EQ(ObjectSize(TAVRIM_MEMORY_NAME), 0);
  PeerTruncates(kDintNarrow, 4000);
  EXPECT_EQ(CVN_ReadFromSharedMem(h, 3996, &v, 4), 0);
  EXPECT_EQ(v, 0);
}

// Another program removes the areas' names (objects and mutexes) and a
// runtime starts the areas afresh: the monitors' calls reach the areas the
// names now stand for, not the orphans they held, whose reads would show
// stale values for ever and whose writes would reach nobody.
TEST_F(ShmAreas, AnAreaRemovedAndStartedAfreshIsLinkedAgain) {
  const std::string tags = TAVRIM_MEMORY_NAME;
  const uint32_t tagBytes = 6 * SM_AREA_ENTRIES + SM_STRING_REGISTERS * SM_STRING_BYTES;
  uint16_t h = 0;
  ASSERT_EQ(CVN_LinkCreateSharedMem(kDint, 4000, CVN_LINK_OR_CREATE, &h), 0);
  ASSERT_EQ(sm_WriteOneInt16RegExt(2, 7, 0x1234), SM_OK);
  for (const std::string& name : {std::string(kDintNarrow), tags}) {
    ASSERT_EQ(::shm_unlink(ipc::PosixName(name).c_str()), 0);
    ASSERT_EQ(::shm_unlink(ipc::PosixName(name + ".mutex").c_str()), 0);
  }
  auto group = ipc::Mapping::Open(kDintNarrow, 4000, ipc::OpenMode::CreateOnly, nullptr);
  auto tagMemory = ipc::Mapping::Open(tags, tagBytes, ipc::OpenMode::CreateOnly, nullptr);
  ASSERT_NE(group, nullptr);
  ASSERT_NE(tagMemory, nullptr);
  auto* view = static_cast<uint8_t*>(group->Map());
  auto* tagView = static_cast<uint8_t*>(tagMemory->Map());
  ASSERT_NE(view, nullptr);
  ASSERT_NE(tagView, nullptr);
  const int32_t counter = 4711;
  std::memcpy(view + 8, &counter, 4);
  tagView[2 * SM_AREA_ENTRIES + 14] = 0x78;
  tagView[2 * SM_AREA_ENTRIES + 15] = 0x56;

  int32_t seen = 0;
  EXPECT_EQ(CVN_ReadFromSharedMem(h, 8, &seen, 4), 0);
  EXPECT_EQ(seen, counter);
  const int32_t typed = -5;
  EXPECT_EQ(CVN_WriteToSharedMem(h, 12, &typed, 4), 0);
  std::memcpy(&seen, view + 12, 4);
  EXPECT_EQ(seen, typed);
  uint16_t r = 0;
  EXPECT_EQ(sm_ReadInt16RegsExt(2, 7, 1, &r), SM_OK);
  EXPECT_EQ(r, 0x5678);
  EXPECT_EQ(sm_WriteOneBitExt(0, 3, 1), SM_OK);
  EXPECT_EQ(tagView[3], 1);
  // One mutex again: the runtime's holding it keeps the monitor out.
  std::unique_ptr<ipc::Mutex> runtimeMutex = ipc::Mutex::Create(std::string(kDintNarrow) + ".mutex", nullptr);
  ASSERT_NE(runtimeMutex, nullptr);
  ASSERT_TRUE(runtimeMutex->Wait(0));
  EXPECT_EQ(CVN_ReadFromSharedMem(h, 8, &seen, 4), CVN_ERR_BUSY);
  runtimeMutex->Release();
  ipc::Mapping::Unmap(view);
  ipc::Mapping::Unmap(tagView);
}

// A creator stopped while it starts the object holds its existence lock: a
// link gives up after its bounded wait.
TEST_F(ShmAreas, AStoppedCreatorDelaysALinkByTheBoundOnly) {
  int creator = ::shm_open(ipc::PosixName(kDintNarrow).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(creator, 0);
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_len = 1;
  ASSERT_EQ(::fcntl(creator, F_OFD_SETLK, &l), 0);
  uint16_t h = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(CVN_LinkCreateSharedMem(kDint, 4000, CVN_LINK_OR_CREATE, &h), CVN_ERR_LINK);
  EXPECT_LT(Clock::now() - t0, milliseconds(5000));
  ::close(creator);
}

TEST_F(ShmAreas, TagMemoryCallsAndCodes) {
  uint8_t b = 0;
  uint16_t regs[4] = {};
  uint8_t text[256] = {};
  struct Case {
    const char* what;
    int32_t result;
    int32_t expected;
  } cases[] = {
      {"bit of area 2", sm_ReadBitsExt(2, 0, 1, &b), SM_ERR_AREA},
      {"register of area 1", sm_ReadInt16RegsExt(1, 0, 1, regs), SM_ERR_AREA},
      {"area -1", sm_WriteOneBitExt(-1, 0, 1), SM_ERR_AREA},
      {"area 4", sm_WriteOneInt16RegExt(4, 0, 1), SM_ERR_AREA},
      {"count 0", sm_ReadBitsExt(0, 0, 0, &b), SM_ERR_COUNT},
      {"register count 0", sm_WriteInt16RegsExt(3, 0, 0, regs), SM_ERR_COUNT},
      {"string length 257", sm_ReadStrRegsExt(0, 257, text), SM_ERR_COUNT},
      {"string length 0", sm_WriteStrRegsExt(0, 0, text), SM_ERR_COUNT},
      {"last bit", sm_ReadBitsExt(1, 65535, 1, &b), SM_OK},
      {"past the bits", sm_ReadBitsExt(1, 65536, 1, &b), SM_ERR_ADDRESS},
      {"two past the end", sm_ReadInt16RegsExt(2, 65535, 2, regs), SM_ERR_ADDRESS},
      {"four at the end", sm_WriteInt16RegsExt(3, 65532, 4, regs), SM_OK},
      {"negative", sm_WriteOneInt16RegExt(3, -1, 1), SM_ERR_ADDRESS},
      {"huge", sm_ReadBitsExt(0, kBigOffset, 1, &b), SM_ERR_ADDRESS},
      {"string 256", sm_ReadStrRegsExt(256, 256, text), SM_ERR_ADDRESS},
      {"null", sm_ReadInt16RegsExt(2, 0, 1, nullptr), SM_ERR_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;

  // Bit bytes stay as written; registers are little-endian and in address
  // order; a string register holds its 256 bytes.
  EXPECT_EQ(sm_WriteOneBitExt(0, 9, 0x5A), SM_OK);
  EXPECT_EQ(sm_ReadBitsExt(0, 9, 1, &b), SM_OK);
  EXPECT_EQ(b, 0x5A);
  const uint16_t four[4] = {0x5678, 0x1234, 0xABCD, 0x00EF};
  EXPECT_EQ(sm_WriteInt16RegsExt(2, 10, 4, four), SM_OK);
  EXPECT_EQ(sm_ReadInt16RegsExt(2, 10, 4, regs), SM_OK);
  EXPECT_EQ(std::vector<uint16_t>(regs, regs + 4), std::vector<uint16_t>(four, four + 4));
  for (int i = 0; i < 256; ++i) text[i] = static_cast<uint8_t>(255 - i);
  EXPECT_EQ(sm_WriteStrRegsExt(255, 256, text), SM_OK);
  uint8_t back[256] = {};
  EXPECT_EQ(sm_ReadStrRegsExt(255, 256, back), SM_OK);
  EXPECT_EQ(std::memcmp(back, text, 256), 0);

  // Another program sees the layout through the object itself.
  auto other = ipc::Object::Open(TAVRIM_MEMORY_NAME, 458752, ipc::OpenMode::LinkOnly);
  ASSERT_NE(other, nullptr);
  uint8_t raw[2] = {};
  ASSERT_EQ(::pread(other->fd(), raw, 2, 2 * 65536 + 2 * 11), 2);
  EXPECT_EQ(raw[0], 0x34);
  EXPECT_EQ(raw[1], 0x12);
  ASSERT_EQ(::pread(other->fd(), raw, 1, 9), 1);
  EXPECT_EQ(raw[0], 0x5A);
}

// The tag memory is linked on first use; after a failure the library tries
// again only after its back-off.
TEST_F(ShmAreas, TagMemoryLinksLazilyWithABackOff) {
  ipc::InjectFailure(TAVRIM_MEMORY_NAME, 1);
  uint8_t b = 0;
  EXPECT_EQ(sm_ReadBitsExt(0, 0, 1, &b), SM_ERR_MEMORY);
  EXPECT_EQ(sm_ReadBitsExt(0, 0, 1, &b), SM_ERR_MEMORY) << "no new attempt within the back-off";
  std::this_thread::sleep_for(milliseconds(1100));
  EXPECT_EQ(sm_ReadBitsExt(0, 0, 1, &b), SM_OK);
}

}  // namespace
