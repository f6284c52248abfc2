// The card's PID loops as rows over the one loop record: every block starts
// with the loop number, the setters put their values at the record's
// offsets, the getters read them back from the reply at the same offsets
// (doubles at +4, +12, +20 and +28 are unaligned; Reply::Get copies them).
#include "motion_command.h"
#include "zorvex/motion.h"

namespace zorvex::motion {
namespace {

// Where a loop's record keeps its fields.
namespace rec {
constexpr uint32_t kLoop = 0;
constexpr uint32_t kByte = 4;      // status or simulate mode (40-byte blocks)
constexpr uint32_t kTime = 4;      // sample time (72-byte blocks)
constexpr uint32_t kPvWords = 8;   // 8, 10, 12
constexpr uint32_t kPvValues = 16;  // 16, 24
constexpr uint32_t kParams = 16;    // 16, 24, 32
constexpr uint32_t kOpWords = 32;   // 32, 34, 36
// The fourth value fills bytes 64 to 71, so this field ends exactly at `kLong`.
constexpr uint32_t kOpValues = 40;  // 40, 48, 56, 64
// Packed straight after the loop number: sp at 4, err at 12, op at 20 and pv at 28, ending at 36.
// Commands that carry a lone sp or pv also use offset 4, so pv is read at 4 from command 132 but
// at 28 from command 135.
constexpr uint32_t kLive = 4;       // sp, err, op, pv packed from here
constexpr uint32_t kOutput = 8;     // op (119), feedback (133)
}  // namespace rec

// The three setter sizes match where their last field ends: 12 is 4 + 8 for one double behind the
// loop number, 40 is 16 + 3 * 8 for the parameters, 72 is 40 + 4 * 8 for the output values. A
// getter's request is 8 bytes, and only the loop number is put into it.
constexpr uint32_t kShort = 12, kMiddle = 40, kLong = 72, kGet = 8;

template <uint32_t N>
Block<N> LoopBlock(uint32_t loop) {
  Block<N> b;
  // The `template` keyword is required because the type of `b` depends on `N`; without it the `<`
  // would be parsed as a comparison.
  b.template Put<uint32_t>(rec::kLoop, loop);
  return b;
}

// `count` doubles from `at`, 8 bytes apart, to the outputs given.
template <uint32_t M>
void OutputDoubles(int32_t r, const Reply<M>& reply, uint32_t at, std::initializer_list<double*> outs) {
  // `i` moves on once per listed pointer, so the list must follow the record's field order. From
  // 16, three outputs read offsets 16, 24 and 32.
  uint32_t i = 0;
  for (double* out : outs) Output(r, out, reply.template Get<double>(at + 8 * i++));
}

// The same walk in 2-byte steps: from 32, three outputs read offsets 32, 34 and 36.
template <uint32_t M>
void OutputWords(int32_t r, const Reply<M>& reply, uint32_t at, std::initializer_list<uint16_t*> outs) {
  uint32_t i = 0;
  for (uint16_t* out : outs) Output(r, out, reply.template Get<uint16_t>(at + 2 * i++));
}

// A getter: the 8-byte request, the reply up to `M` bytes.
template <uint32_t M>
int32_t Get(uint16_t card, int32_t code, uint32_t loop, Reply<M>* reply) {
  // `M` comes from the caller's reply object, so each getter sizes its reply to end at the last
  // field it reads, while the request stays the same.
  return Command(card, code, LoopBlock<kGet>(loop), reply);
}

// Status and simulate mode share this offset; only the command code tells them apart.
int32_t SetByte(uint16_t card, int32_t code, uint32_t loop, uint8_t value) {
  return Command(card, code, LoopBlock<kMiddle>(loop).Put<uint8_t>(rec::kByte, value));
}

int32_t GetByte(uint16_t card, int32_t code, uint32_t loop, uint8_t* out) {
  // Five bytes, so the value at offset 4 is the last byte of the reply.
  Reply<rec::kByte + 1> reply;
  const int32_t r = Get(card, code, loop, &reply);
  Output(r, out, reply.Get<uint8_t>(rec::kByte));
  return r;
}

int32_t GetDouble(uint16_t card, int32_t code, uint32_t loop, uint32_t at, double* out) {
  // Sixteen bytes cover both offsets the callers pass: a double at 4 ends at 12, one at 8 ends at
  // 16. An `at` above 8 would reach past the reply, so a new caller with a later field needs a
  // larger one.
  Reply<rec::kOutput + 8> reply;
  const int32_t r = Get(card, code, loop, &reply);
  Output(r, out, reply.Get<double>(at));
  return r;
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

extern "C" ZORVEX_API int32_t ECAT_PidSetSetPointValue(uint16_t card, uint32_t loop, double sp) {
  return Command(card, 118, LoopBlock<kShort>(loop).Put<double>(rec::kLive, sp));
}
extern "C" ZORVEX_API int32_t ECAT_PidSetParameter(uint16_t card, uint32_t loop, double k1, double k2, double k3) {
  // Gathered into an array because the record holds the three values back to back, at 16, 24 and
  // 32.
  const double k[3] = {k1, k2, k3};
  return Command(card, 120, LoopBlock<kMiddle>(loop).PutDoubles(rec::kParams, k, 3));
}
extern "C" ZORVEX_API int32_t ECAT_PidSetStatus(uint16_t card, uint32_t loop, uint8_t status) {
  return SetByte(card, 121, loop, status);
}
extern "C" ZORVEX_API int32_t ECAT_PidSetSimulateMode(uint16_t card, uint32_t loop, uint8_t mode) {
  return SetByte(card, 122, loop, mode);
}
extern "C" ZORVEX_API int32_t ECAT_PidSetSampleTime(uint16_t card, uint32_t loop, uint32_t time) {
  return Command(card, 123, LoopBlock<kLong>(loop).Put<uint32_t>(rec::kTime, time));
}
extern "C" ZORVEX_API int32_t ECAT_PidSetProcessVariableModule(uint16_t card, uint32_t loop, uint16_t w1, uint16_t w2,
                                                               uint16_t w3, double d1, double d2) {
  const uint16_t w[3] = {w1, w2, w3};
  const double d[2] = {d1, d2};
  Block<kLong> b = LoopBlock<kLong>(loop);
  // The words are copied as one 6-byte run over 8 to 13. The doubles start at 16, leaving bytes 14
  // and 15 as a gap.
  b.PutBytes(rec::kPvWords, w, sizeof(w)).PutDoubles(rec::kPvValues, d, 2);
  return Command(card, 124, b);
}
extern "C" ZORVEX_API int32_t ECAT_PidSetControlOutputModule(uint16_t card, uint32_t loop, uint16_t w1, uint16_t w2,
                                                             uint16_t w3, double d1, double d2, double d3, double d4) {
  const uint16_t w[3] = {w1, w2, w3};
  const double d[4] = {d1, d2, d3, d4};
  Block<kLong> b = LoopBlock<kLong>(loop);
  // The words take 32 to 37 and the doubles 40 to 71, which is why this command needs the full
  // 72-byte block.
  b.PutBytes(rec::kOpWords, w, sizeof(w)).PutDoubles(rec::kOpValues, d, 4);
  return Command(card, 125, b);
}

extern "C" ZORVEX_API int32_t ECAT_PidGetControlOutputValue(uint16_t card, uint32_t loop, double* op) {
  return GetDouble(card, 119, loop, rec::kOutput, op);
}
extern "C" ZORVEX_API int32_t ECAT_PidGetParameter(uint16_t card, uint32_t loop, double* k1, double* k2,
                                                   double* k3) {
  Reply<rec::kParams + 24> reply;
  const int32_t r = Get(card, 126, loop, &reply);
  OutputDoubles(r, reply, rec::kParams, {k1, k2, k3});
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_PidGetStatus(uint16_t card, uint32_t loop, uint8_t* status) {
  return GetByte(card, 127, loop, status);
}
extern "C" ZORVEX_API int32_t ECAT_PidGetSimulateMode(uint16_t card, uint32_t loop, uint8_t* mode) {
  return GetByte(card, 128, loop, mode);
}
extern "C" ZORVEX_API int32_t ECAT_PidGetSampleTime(uint16_t card, uint32_t loop, uint32_t* time) {
  Reply<rec::kTime + 4> reply;
  const int32_t r = Get(card, 129, loop, &reply);
  Output(r, time, reply.Get<uint32_t>(rec::kTime));
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_PidGetProcessVariableModule(uint16_t card, uint32_t loop, uint16_t* w1,
                                                               uint16_t* w2, uint16_t* w3, double* d1, double* d2) {
  // Ends at 32, just behind the second double; the words at 8, 10 and 12 lie inside that range.
  Reply<rec::kPvValues + 16> reply;
  const int32_t r = Get(card, 130, loop, &reply);
  OutputWords(r, reply, rec::kPvWords, {w1, w2, w3});
  OutputDoubles(r, reply, rec::kPvValues, {d1, d2});
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_PidGetControlOutputModule(uint16_t card, uint32_t loop, uint16_t* w1,
                                                             uint16_t* w2, uint16_t* w3, double* d1, double* d2,
                                                             double* d3, double* d4) {
  // The fourth double ends at 72, so this getter takes a reply as long as the setter's block.
  Reply<kLong> reply;
  const int32_t r = Get(card, 131, loop, &reply);
  OutputWords(r, reply, rec::kOpWords, {w1, w2, w3});
  OutputDoubles(r, reply, rec::kOpValues, {d1, d2, d3, d4});
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_PidGetProcessVariable(uint16_t card, uint32_t loop, double* pv) {
  return GetDouble(card, 132, loop, rec::kLive, pv);
}
extern "C" ZORVEX_API int32_t ECAT_PidGetSimulateFeedback(uint16_t card, uint32_t loop, double* fb) {
  return GetDouble(card, 133, loop, rec::kOutput, fb);
}
extern "C" ZORVEX_API int32_t ECAT_PidGetSetPointValue(uint16_t card, uint32_t loop, double* sp) {
  return GetDouble(card, 134, loop, rec::kLive, sp);
}
extern "C" ZORVEX_API int32_t ECAT_PidGet_Sp_Err_Op_Pv(uint16_t card, uint32_t loop, double* sp, double* err,
                                                       double* op, double* pv) {
  // The list below must stay in the order sp, err, op, pv, because offsets are assigned by
  // position and all four are doubles; a swap would compile and return the wrong values.
  Reply<rec::kLive + 32> reply;
  const int32_t r = Get(card, 135, loop, &reply);
  OutputDoubles(r, reply, rec::kLive, {sp, err, op, pv});
  return r;
}
