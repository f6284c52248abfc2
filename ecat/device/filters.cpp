// Facilities the card runs on slave data: analog-input filters and the
// copy of input process data to outputs with two coefficients.
#include "facility_record.h"
#include "zorvex/slave_services.h"

namespace zorvex {
namespace {

// Filters: the facility record, +12 the frequency, +20 the channel, the
// filter's output at reply +24.
constexpr uint32_t kFilterBytes = 28;
// The double takes +12 to +19. As 12 is not a multiple of eight, a plain struct with naturally
// aligned members would put it at +16 and not match this layout.
constexpr uint32_t kFrequency = 12;
constexpr uint32_t kChannel = 20;
// The four bytes from here end at 28, exactly kFilterBytes, so a smaller reply would cut the
// output off.
constexpr uint32_t kOutput = 24;
// All seven filter commands send a block of kFilterBytes, and the readers among them take a reply
// of that size too, even where only the index or the flag is used.
constexpr CommandRow kSetFilterParam{298};
constexpr CommandRow kGetFilterParam{299};
constexpr CommandRow kSetFilterEnable{300};
constexpr CommandRow kGetFilterEnable{301};
constexpr CommandRow kSetFilterFreq{302};
constexpr CommandRow kGetFilterFreq{303};
constexpr CommandRow kGetFilterOutput{304};

// In-to-out copy: +0 enable, +2 index, three (input, output) pairs from +4,
// two float coefficients at +16 and +20.
constexpr uint32_t kCopyBytes = 24;
// Each pair is two 16-bit words, so the three pairs fill +4 to +15 and end right before kCoeff1.
constexpr uint32_t kPairs = 4;
constexpr uint32_t kCoeff1 = 16;
constexpr uint32_t kCoeff2 = 20;
constexpr CommandRow kSetCopyParam{305};
constexpr CommandRow kGetCopyParam{306};
constexpr CommandRow kSetCopyCoeff{307};
constexpr CommandRow kGetCopyCoeff{308};
constexpr CommandRow kSetCopyEnable{309};
constexpr CommandRow kGetCopyEnable{310};

// Starts a request for either facility, because both blocks keep the index at +2. Readers that
// need nothing else send it as it is; other callers add their fields first.
template <uint32_t N>
Block<N> Indexed(uint16_t index) {
  Block<N> b;
  b.template Put<uint16_t>(facility::kIndex, index);
  return b;
}

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_SetAiFilterParam(uint16_t card, uint16_t index, uint16_t p1, uint16_t p2,
                                                    uint16_t p3, uint16_t last) {
  return facility::SetParams<kFilterBytes>(card, kSetFilterParam, index, p1, p2, p3, last);
}
extern "C" ZORVEX_API int32_t ECAT_GetAiFilterParam(uint16_t card, uint16_t index, uint16_t* p1, uint16_t* p2,
                                                    uint16_t* p3, uint16_t* last) {
  return facility::GetParams<kFilterBytes>(card, kGetFilterParam, index, p1, p2, p3, last);
}
extern "C" ZORVEX_API int32_t ECAT_SetAiFilterEnable(uint16_t card, uint16_t index, uint16_t enable) {
  return facility::SetEnable<kFilterBytes>(card, kSetFilterEnable, index, enable);
}
extern "C" ZORVEX_API int32_t ECAT_GetAiFilterEnable(uint16_t card, uint16_t index, uint16_t* enable) {
  return facility::GetEnable<kFilterBytes>(card, kGetFilterEnable, index, enable);
}
extern "C" ZORVEX_API int32_t ECAT_SetAiFilterFreq(uint16_t card, uint16_t index, uint16_t channel, double hz) {
  auto b = Indexed<kFilterBytes>(index);
  // The type given to Put sets the width written, so the frequency must go in as a double to fill
  // +12 to +19, right up to the channel.
  b.Put<double>(kFrequency, hz).Put<uint16_t>(kChannel, channel);
  return Command(card, kSetFilterFreq, b);
}
extern "C" ZORVEX_API int32_t ECAT_GetAiFilterFreq(uint16_t card, uint16_t index, uint16_t channel, double* hz) {
  auto b = Indexed<kFilterBytes>(index);
  // A frequency is asked for by index and channel together, so this request needs one field more
  // than the other filter readers send.
  b.Put<uint16_t>(kChannel, channel);
  Reply<kFilterBytes> reply;
  int32_t r = Command(card, kGetFilterFreq, b, &reply);
  Output(r, hz, reply.Get<double>(kFrequency));
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_GetAiFilterOutput(uint16_t card, uint16_t index, int32_t* value) {
  Reply<kFilterBytes> reply;
  int32_t r = Command(card, kGetFilterOutput, Indexed<kFilterBytes>(index), &reply);
  Output(r, value, reply.Get<int32_t>(kOutput));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_SetPdoInToOutParam(uint16_t card, uint16_t index, uint16_t in1, uint16_t in2,
                                                      uint16_t in3, uint16_t out1, uint16_t out2, uint16_t out3) {
  auto b = Indexed<kCopyBytes>(index);
  // The arguments come grouped, inputs then outputs, but the block wants them interleaved. Inputs
  // 1, 2, 3 with outputs 11, 12, 13 go out as 1, 11, 2, 12, 3, 13, which puts 11 at +6 and 2 at
  // +8.
  const uint16_t pairs[6] = {in1, out1, in2, out2, in3, out3};
  b.PutBytes(kPairs, pairs, sizeof(pairs));
  return Command(card, kSetCopyParam, b);
}
// The outputs in the order the card's block holds inputs and outputs
// crossed: a, b the first two inputs, c, d the first two outputs.
extern "C" ZORVEX_API int32_t ECAT_GetPdoInToOutParam(uint16_t card, uint16_t index, uint16_t* a, uint16_t* b,
                                                      uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f) {
  Reply<kCopyBytes> reply;
  int32_t r = Command(card, kGetCopyParam, Indexed<kCopyBytes>(index), &reply);
  // The parameter order differs from the setter's: e and f take the third input and the third
  // output. A reply holding 1, 11, 2, 12, 3, 13 from +4 on gives a=1, b=2, c=11, d=12, e=3, f=13.
  Output(r, a, reply.Get<uint16_t>(4));
  Output(r, b, reply.Get<uint16_t>(8));
  Output(r, c, reply.Get<uint16_t>(6));
  Output(r, d, reply.Get<uint16_t>(10));
  Output(r, e, reply.Get<uint16_t>(12));
  Output(r, f, reply.Get<uint16_t>(14));
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_SetPdoInToOutCoeff(uint16_t card, uint16_t index, float k1, float k2) {
  auto b = Indexed<kCopyBytes>(index);
  // Only the index and the coefficients are put here; the pairs between them have their own
  // command.
  b.Put<float>(kCoeff1, k1).Put<float>(kCoeff2, k2);
  return Command(card, kSetCopyCoeff, b);
}
extern "C" ZORVEX_API int32_t ECAT_GetPdoInToOutCoeff(uint16_t card, uint16_t index, float* k1, float* k2) {
  Reply<kCopyBytes> reply;
  int32_t r = Command(card, kGetCopyCoeff, Indexed<kCopyBytes>(index), &reply);
  Output(r, k1, reply.Get<float>(kCoeff1));
  Output(r, k2, reply.Get<float>(kCoeff2));
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_SetPdoInToOutEnable(uint16_t card, uint16_t index, uint16_t enable) {
  // The shared helper fits because the copy block has its enable word and index where the facility
  // record has them. From +4 on the two layouts differ, so the pairs need their own code above.
  return facility::SetEnable<kCopyBytes>(card, kSetCopyEnable, index, enable);
}
extern "C" ZORVEX_API int32_t ECAT_GetPdoInToOutEnable(uint16_t card, uint16_t index, uint16_t* enable) {
  return facility::GetEnable<kCopyBytes>(card, kGetCopyEnable, index, enable);
}
