// Commands of the firmware stand-in. Each later command family adds its own
// file with its registrations.
#include <algorithm>
#include <cstring>

#include "card_driver/virtual_card.h"

namespace cardsim {
namespace {

// 537: the host's greeting after it mapped the card.
int32_t Greeting(CommandCall&) { return 0; }

// 96: the firmware version text, zero-terminated, in a 65-word reply.
int32_t FirmwareText(CommandCall& call) {
  std::string text = call.card.firmwareText();
  size_t n = std::min<size_t>(text.size(), 259);
  std::memcpy(call.reply, text.data(), n);
  call.reply[n] = 0;
  call.replyBytes = 65 * 4;
  return 0;
}

struct Registrations {
  Registrations() {
    RegisterCommand(537, Greeting);
    RegisterCommand(96, FirmwareText);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim
