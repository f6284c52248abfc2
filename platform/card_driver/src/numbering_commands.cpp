// Slave numbering of the firmware stand-in: aliases (326, 327), the
// numbering type (328, 329), positions (330, 331) and a slave's state (443).
#include "card_driver/slave_io_sim.h"
#include "slave_model.h"

namespace cardsim::slaves {
namespace detail {
namespace {

// Clears the whole first reply word before storing the value at byte `at`, so the half that is not
// written reads as zero. A handler that fills both halves must therefore write the second one
// after this call.
void Answer16(CommandCall& call, uint32_t at, uint16_t value) {
  Put<uint32_t>(call.reply, 0, 0);
  Put<uint16_t>(call.reply, at, value);
  call.replyBytes = 4;
}

int32_t SetAlias(Model&, Slave& s, CommandCall& call) {
  s.io.alias = Get<uint16_t>(call.params, 2);
  return 0;
}

// Sends back the host's first 16-bit word at 0, then adds the alias at 2. The alias has to come
// second, because Answer16 would wipe it.
int32_t GetAlias(Model&, Slave& s, CommandCall& call) {
  Answer16(call, 0, Get<uint16_t>(call.params, 0));
  Put<uint16_t>(call.reply, 2, s.io.alias);
  return 0;
}

int32_t SetType(Model& m, CommandCall& call) {
  m.facilities.numberingType = Get<uint16_t>(call.params, 0);
  return 0;
}

int32_t GetType(Model& m, CommandCall& call) {
  Answer16(call, 0, m.facilities.numberingType);
  return 0;
}

int32_t Position(Model&, Slave& s, CommandCall& call) {
  Answer16(call, 0, s.identity.position);
  return 0;
}

// Searches the slaves in container order and answers the number of the first one at the position,
// so of two slaves with one position only the earlier is found.
int32_t NumberAt(Model& m, CommandCall& call) {
  uint16_t position = Get<uint16_t>(call.params, 0);
  for (const auto& [number, slave] : m.slaves) {
    if (slave.identity.position == position) {
      Answer16(call, 0, number);
      return 0;
    }
  }
  // No slave matched, and the reply has not been written at this point.
  return kNoSlave;
}

int32_t SetState(Model&, Slave& s, CommandCall& call) {
  s.io.state = Get<uint16_t>(call.params, 2);
  return 0;
}

// The constructor runs during static initialisation and fills the command table. Handlers that
// need one slave go through SlaveCommand, those that need only the model through NetworkCommand.
struct Registrations {
  Registrations() {
    RegisterCommand(326, SlaveCommand<SetAlias>);
    RegisterCommand(327, SlaveCommand<GetAlias>);
    RegisterCommand(328, NetworkCommand<SetType>);
    RegisterCommand(329, NetworkCommand<GetType>);
    RegisterCommand(330, SlaveCommand<Position>);
    RegisterCommand(331, NetworkCommand<NumberAt>);
    RegisterCommand(443, SlaveCommand<SetState>);
  }
} g_registrations;

}  // namespace
}  // namespace detail

// Answers 0 when WithSlave does not run the lambda, which a caller cannot tell from a stored state
// of 0.
uint16_t SlaveState(Card& card, uint16_t slave) {
  uint16_t state = 0;
  detail::WithSlave(card, slave, [&](detail::Slave& s) { state = s.io.state; });
  return state;
}

uint16_t SlaveAlias(Card& card, uint16_t slave) {
  uint16_t alias = 0;
  detail::WithSlave(card, slave, [&](detail::Slave& s) { alias = s.io.alias; });
  return alias;
}

}  // namespace cardsim::slaves
