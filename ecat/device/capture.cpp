// TxPDO capture buffers the card fills from a slave's input data, the
// QK520 capture module built on five of them per module, and the encoder's
// index-latch buffer. Every count the card answers is clamped to what the
// reply holds and the caller asked for before anything is copied.
#include <algorithm>
#include <ctime>

#include "facility_record.h"
#include "zorvex/slave_services.h"

namespace zorvex {
namespace {

constexpr CommandRow kSetParam{291};
constexpr CommandRow kGetParam{292};
constexpr CommandRow kSetEnable{293};
constexpr CommandRow kGetEnable{294};
constexpr CommandRow kValue{295};
constexpr CommandRow kValueEx{450};
constexpr CommandRow kCount{451};
constexpr CommandRow kStream{452};
constexpr CommandRow kSequenced{453};
constexpr CommandRow kLatchBuffer{379};

constexpr uint32_t kRecordBytes = 12;
// 295 and 379: up to 128 samples from +0, the count at +512.
constexpr uint32_t kSampleWords = 128;
constexpr uint32_t kCountAt = 512;
constexpr uint32_t kValueBytes = 516;
// 450 and 452: count +0, next start +2, words from +4; 453 words from +8.
constexpr uint32_t kStreamHeader = 4;
constexpr uint32_t kSequencedHeader = 8;
constexpr uint32_t kReplyBytes = CommandMailbox::kDataBytes;
constexpr uint32_t kStreamWords = (kReplyBytes - kStreamHeader) / 4;
constexpr uint32_t kSequencedWords = (kReplyBytes - kSequencedHeader) / 4;

// The QK520 module: five buffers (four 4-byte values at 0, 4, 8, 12 and a
// 2-byte one at 20), enabled together.
constexpr uint16_t kBuffersPerModule = 5;
constexpr uint16_t kEnableCapture = 4;
constexpr uint16_t kAllBuffers = 0xFFFF;
constexpr uint32_t kModuleBytes = 2560;
constexpr uint32_t kBufferBytes = 512;
constexpr uint16_t kMostModules = 0xFFFF / kBuffersPerModule;
constexpr uint32_t kMostStreamWords = 0xFFFF;
// A stream reply that brings nothing, or a block whose sequence is not the
// one asked for, is asked again this often before the read gives up.
constexpr int kResends = 10;

// The capture rows: 5m rows of 128 samples; the words of a stream arrive
// interleaved, word s + j of the stream belonging to buffer (s + j) mod 5m.
class CaptureRows {
 public:
  CaptureRows(int32_t* data, uint32_t rows) : data_(data), rows_(rows) {}
  void Store(uint16_t start, const uint8_t* words, uint32_t count) {
    for (uint32_t j = 0; j < count; ++j, ++stored_) {
      int32_t w;
      std::memcpy(&w, words + 4 * j, 4);
      data_[(start + j) % rows_ * kSampleWords + stored_ / rows_] = w;
    }
  }

 private:
  int32_t* data_;
  uint32_t rows_;
  uint32_t stored_ = 0;
};

uint16_t Wanted(uint32_t remaining) { return static_cast<uint16_t>(std::min<uint32_t>(remaining, 0xFFFF)); }

// A read of words (450: +0 the buffer; 452: +0 the stream's start; +2 the
// most words wanted): the count clamped to those wanted and to the reply.
int32_t WordsRead(uint16_t card, const CommandRow& row, uint16_t first, uint16_t wanted, int32_t* data,
                  uint16_t* count, uint16_t* next) {
  Block<4> b;
  b.Put<uint16_t>(0, first).Put<uint16_t>(2, wanted);
  Reply<kReplyBytes> reply;
  int32_t r = Command(card, row, b, &reply);
  uint32_t n = std::min<uint32_t>({reply.Get<uint16_t>(0), wanted, kStreamWords});
  if (r == 0 && data && n) std::memcpy(data, reply.bytes + kStreamHeader, n * 4);
  Output(r, count, n);
  Output(r, next, reply.Get<uint16_t>(2));
  return r;
}

// Samples buffered in buffer 0, at most a row's 128.
int32_t BufferedSamples(uint16_t card, uint16_t* samples) {
  uint16_t n = 0;
  int32_t r = ECAT_GetTxPdoBufCount(card, 0, &n);
  *samples = static_cast<uint16_t>(std::min<uint32_t>(n, kSampleWords));
  return r;
}

// A stream read in progress: the rows it fills, the words still to come
// and where the next block starts.
struct Stream {
  CaptureRows rows;
  uint32_t remaining;
  uint16_t start = 0;
  void Take(const uint8_t* words, uint32_t count, uint16_t next) {
    rows.Store(start, words, count);
    remaining -= count;
    start = next;
  }
};

// The stream of the buffered samples (at most 128) of 5m buffers into
// data's rows, block by block through `ask` (which tells whether it took
// a block); a block not taken is asked again at most kResends times. On
// any failure samples is 0.
template <class Ask, class Close = int32_t (*)(Stream&)>
int32_t ReadStream(uint16_t card, uint16_t modules, int32_t* data, uint16_t* samples, Ask ask,
                   Close close = [](Stream&) { return 0; }) {
  if (modules > kMostModules) return kErrArgument;
  if (modules && !data) return kErrDataLength;
  auto fail = [&](int32_t r) {
    Output(0, samples, 0);
    return r;
  };
  uint16_t n = 0;
  if (int32_t r = BufferedSamples(card, &n)) return fail(r);
  const uint32_t rows = kBuffersPerModule * modules;
  // A block's start is a 16-bit word: the stream asked for stays within
  // the words a start can address.
  if (rows) n = static_cast<uint16_t>(std::min<uint32_t>(n, kMostStreamWords / rows));
  if (n == 0) return fail(0);
  Stream st{CaptureRows(data, rows), n * rows};
  int refused = 0;
  while (st.remaining > 0) {
    bool taken = false;
    if (int32_t r = ask(st, &taken)) return fail(r);
    if (taken) {
      refused = 0;
    } else if (++refused > kResends) {
      return fail(kErrTimeout);
    }
  }
  if (int32_t r = close(st)) return fail(r);
  Output(0, samples, n);
  return 0;
}

// The mismatch line of the capture blocks: the local time as ctime writes it.
void LogSequenceMismatch() {
  time_t now = time(nullptr);
  char text[32] = "";
  if (ctime_r(&now, text)) AppendTimeoutLog(text);
}

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_SetTxPdoBufParam(uint16_t card, uint16_t index, uint16_t slave, uint16_t offset,
                                                    uint16_t size, uint16_t last) {
  return facility::SetParams<kRecordBytes>(card, kSetParam, index, slave, offset, size, last);
}
extern "C" ZORVEX_API int32_t ECAT_GetTxPdoBufParam(uint16_t card, uint16_t index, uint16_t* slave, uint16_t* offset,
                                                    uint16_t* size, uint16_t* last) {
  return facility::GetParams<kRecordBytes>(card, kGetParam, index, slave, offset, size, last);
}
extern "C" ZORVEX_API int32_t ECAT_SetTxPdoBufEnable(uint16_t card, uint16_t index, uint16_t enable) {
  return facility::SetEnable<kRecordBytes>(card, kSetEnable, index, enable);
}
extern "C" ZORVEX_API int32_t ECAT_GetTxPdoBufEnable(uint16_t card, uint16_t index, uint16_t* enable) {
  return facility::GetEnable<kRecordBytes>(card, kGetEnable, index, enable);
}

extern "C" ZORVEX_API int32_t ECAT_GetTxPdoBufValue(uint16_t card, uint16_t index, void* data, uint16_t length,
                                                    uint16_t* count) {
  Block<kRecordBytes> b;
  b.Put<uint16_t>(facility::kIndex, index);
  Reply<kValueBytes> reply;
  int32_t r = Command(card, kValue, b, &reply);
  if (r == 0 && data && length) std::memcpy(data, reply.bytes, std::min<uint32_t>(length, kValueBytes));
  // The count says how many samples the reply's 512 bytes hold.
  Output(r, count, std::min<uint16_t>(reply.Get<uint16_t>(kCountAt), kSampleWords));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_GetTxPdoBufValue_Ex(uint16_t card, uint16_t index, uint16_t wanted, int32_t* data,
                                                       uint16_t* count) {
  return WordsRead(card, kValueEx, index, wanted, data, count, nullptr);
}

extern "C" ZORVEX_API int32_t ECAT_GetTxPdoBufCount(uint16_t card, uint16_t index, uint16_t* count) {
  Block<4> b;
  b.Put<uint16_t>(0, index);
  Reply<4> reply;
  int32_t r = Command(card, kCount, b, &reply);
  Output(r, count, reply.Get<uint32_t>(0) >> 16);
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_GetTxPdoBufValue_Ex_(uint16_t card, uint16_t start, uint16_t wanted, int32_t* data,
                                                        uint16_t* count, uint16_t* next) {
  return WordsRead(card, kStream, start, wanted, data, count, next);
}

extern "C" ZORVEX_API int32_t ECAT_SetQK520_Param(uint16_t card, uint16_t modules, const uint16_t* slaves) {
  if (modules > kMostModules) return kErrArgument;
  if (modules && !slaves) return kErrDataLength;
  for (uint16_t i = 0; i < modules; ++i) {
    uint16_t first = static_cast<uint16_t>(i * kBuffersPerModule);
    for (uint16_t j = 0; j < 4; ++j) {
      if (int32_t r = ECAT_SetTxPdoBufParam(card, first + j, slaves[i], 4 * j, 4, 0)) return r;
    }
    if (int32_t r = ECAT_SetTxPdoBufParam(card, first + 4, slaves[i], 20, 2, 0)) return r;
  }
  return ECAT_SetTxPdoBufEnable(card, kAllBuffers, kEnableCapture);
}

// Each buffer's samples into its 512 bytes; the first read says how many
// samples every other read asks for.
extern "C" ZORVEX_API int32_t ECAT_GetQK520_Data(uint16_t card, uint16_t modules, uint8_t* data, uint16_t* samples) {
  if (modules > kMostModules) return kErrArgument;
  if (modules && !data) return kErrDataLength;
  uint16_t wanted = kSampleWords;
  for (uint32_t i = 0; i < modules; ++i) {
    for (uint32_t j = 0; j < kBuffersPerModule; ++j) {
      int32_t words[kSampleWords];
      uint16_t n = 0;
      int32_t r = ECAT_GetTxPdoBufValue_Ex(card, static_cast<uint16_t>(i * kBuffersPerModule + j), wanted, words, &n);
      if (r) return r;
      std::memcpy(data + kModuleBytes * i + kBufferBytes * j, words, n * 4u);
      wanted = n;
    }
  }
  Output(0, samples, modules ? wanted : 0);
  return 0;
}

extern "C" ZORVEX_API int32_t ECAT_GetQK520_Data_Ex(uint16_t card, uint16_t modules, int32_t* data,
                                                    uint16_t* samples) {
  return ReadStream(card, modules, data, samples, [&](Stream& st, bool* taken) {
    Block<4> b;
    b.Put<uint16_t>(0, st.start).Put<uint16_t>(2, Wanted(st.remaining));
    Reply<kReplyBytes> reply;
    if (int32_t r = Command(card, kStream, b, &reply)) return r;
    uint32_t count = std::min<uint32_t>({reply.Get<uint16_t>(0), st.remaining, kStreamWords});
    if (count == 0) return 0;
    st.Take(reply.bytes + kStreamHeader, count, reply.Get<uint16_t>(2));
    *taken = true;
    return 0;
  });
}

// The blocks are numbered by the card record's capture sequence: a block
// is taken only when the card echoes the number it was asked with, and
// each request acknowledges the block taken before it.
extern "C" ZORVEX_API int32_t ECAT_GetQK520_Data_SAN(uint16_t card, uint16_t modules, int32_t* data,
                                                     uint16_t* samples) {
  uint16_t previousStart = 0, previousCount = 0;
  // One request in one hold of the card, the closing one with remaining 0.
  auto request = [&](Stream& st, bool closing, bool* taken) {
    return Locked(card, [&](CardRecord& rec) {
      Block<kRecordBytes> b;
      b.Put<uint16_t>(0, rec.captureSequence)
          .Put<uint16_t>(2, previousStart)
          .Put<uint16_t>(4, previousCount)
          .Put<uint16_t>(6, st.start)
          .Put<uint16_t>(8, closing ? 0 : Wanted(st.remaining));
      Reply<kReplyBytes> reply;
      int32_t r = Exchange(rec, kSequenced, b, &reply);
      if (r != 0) return r;
      if (closing) {
        ++rec.captureSequence;
        return 0;
      }
      uint32_t count = std::min<uint32_t>({reply.Get<uint16_t>(0), st.remaining, kSequencedWords});
      if (reply.Get<uint16_t>(4) != rec.captureSequence || count == 0) {
        LogSequenceMismatch();
        previousCount = 0;
        return 0;
      }
      ++rec.captureSequence;
      previousStart = st.start;
      previousCount = static_cast<uint16_t>(count);
      st.Take(reply.bytes + kSequencedHeader, count, reply.Get<uint16_t>(2));
      *taken = true;
      return 0;
    });
  };
  return ReadStream(
      card, modules, data, samples, [&](Stream& st, bool* taken) { return request(st, false, taken); },
      [&](Stream& st) {
        bool taken = false;
        return request(st, true, &taken);
      });
}

extern "C" ZORVEX_API int32_t ECAT_GetSlaveEncIdxLatchBuffer(uint16_t card, uint16_t slave, uint16_t channel,
                                                             uint32_t max, uint32_t* count, int32_t* data) {
  Block<28> b;
  b.Put<uint16_t>(0, slave).Put<uint16_t>(2, channel).Put<uint32_t>(12, max);
  Reply<kValueBytes> reply;
  int32_t r = Command(card, kLatchBuffer, b, &reply);
  uint32_t n = std::min({reply.Get<uint32_t>(kCountAt), max, kSampleWords});
  if (r == 0 && data && n) std::memcpy(data, reply.bytes, n * 4);
  Output(r, count, n);
  return r;
}
