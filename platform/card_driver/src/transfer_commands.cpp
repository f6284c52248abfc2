// Chunked transfer commands of the firmware stand-in: the image uploads, the
// FoE upload and its state (405, 444), and the network and syslog downloads.
#include "slave_model.h"

namespace cardsim::slaves::detail {
namespace {

template <bool kKinded>
int32_t Upload(Model& m, CommandCall& call) {
  return StoreUploadBlock(m, call, kKinded);
}

template <bool kKinded>
int32_t Download(Model& m, CommandCall& call) {
  return ServeDownloadBlock(m, call, kKinded);
}

// 405: a file block for a slave; the card's answer is the FoE result.
int32_t FoeUpload(Model& m, CommandCall& call) {
  int32_t r = StoreUploadBlock(m, call, true);
  if (r == 0) r = m.foeResult;
  m.foeState = r;
  return r;
}

// 444: the result of the latest FoE block at +2.
int32_t FoeState(Model& m, CommandCall& call) {
  Put<uint32_t>(call.reply, 0, 0);
  Put<uint16_t>(call.reply, 2, static_cast<uint16_t>(m.foeState));
  call.replyBytes = 4;
  return 0;
}

struct Registrations {
  Registrations() {
    RegisterCommand(4, NetworkCommand<Upload<true>>);
    for (int32_t code : {64, 290, 370, 371, 386, 387, 471}) RegisterCommand(code, NetworkCommand<Upload<false>>);
    RegisterCommand(405, NetworkCommand<FoeUpload>);
    RegisterCommand(444, NetworkCommand<FoeState>);
    RegisterCommand(5, NetworkCommand<Download<true>>);
    RegisterCommand(376, NetworkCommand<Download<true>>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::slaves::detail
