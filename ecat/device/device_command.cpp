// The device command helper: one transaction in a held semaphore, or the
// card checks, the semaphore and the transaction together.
#include "device_command.h"

namespace zorvex {

int32_t Exchange(CardRecord& rec, int32_t code, const void* params, uint32_t paramBytes, void* reply,
                 uint32_t replyBytes, uint32_t timeoutMs, bool* answered) {
  if (answered) *answered = false;
  // Refused before anything is sent, so the card never carries out a command whose reply would not
  // fit the data area.
  if (replyBytes > CommandMailbox::kDataBytes) return kErrDataLength;
  int32_t r = timeoutMs == kOwnTimeout ? SendCommand(rec, code, params, paramBytes)
                                       : SendCommandTimeout(rec, code, params, paramBytes, timeoutMs);
  // No answer came: the code word is not read, and `reply` and `answered` keep their state.
  if (r != 0) return r;
  int32_t result = static_cast<int32_t>(cardmem::Read32(rec.codeWord));
  if (reply) CopyReply(rec, reply, replyBytes);
  if (answered) *answered = true;
  return result;
}

int32_t Command(uint16_t card, int32_t code, const void* params, uint32_t paramBytes, void* reply,
                uint32_t replyBytes, uint32_t timeoutMs, bool* answered) {
  if (answered) *answered = false;
  if (int32_t r = CheckCard(card)) return r;
  CardRecord& rec = Card(card);
  // Held until the return, so the result word and the reply are read before another holder of this
  // semaphore can send its own command.
  TransactionLock lock(rec);
  if (int32_t r = lock.result()) return r;
  return Exchange(rec, code, params, paramBytes, reply, replyBytes, timeoutMs, answered);
}

}  // namespace zorvex
