// Network commands of the firmware stand-in: the network state (2, 369),
// slave identity (3, 482) and the operational task (8, 9). The network
// state is the motion controller's master state.
#include <algorithm>
#include <cstring>

#include "motion_model.h"
#include "slave_model.h"

namespace cardsim::slaves::detail {
namespace {

struct NetworkView {
  int32_t state;
  bool taskRunning;
  bool error;
  uint32_t slaves;
};

NetworkView View(Card& card) {
  NetworkView v{};
  {
    auto motion = motion::detail::Model::Of(card);
    std::lock_guard<std::mutex> lock(motion->mutex);
    motion->CatchUp();
    v.state = motion->masterState;
    v.taskRunning = motion->opTaskRunning;
  }
  auto m = Model::Of(card);
  std::lock_guard<std::mutex> lock(m->mutex);
  v.error = m->networkError;
  v.slaves = static_cast<uint32_t>(m->slaves.size());
  return v;
}

// 2: slave count, then the state in bits 0-3 and the error flag in bit 4.
int32_t DeviceState(CommandCall& call) {
  NetworkView v = View(call.card);
  Put<uint32_t>(call.reply, 0, v.slaves);
  Put<uint32_t>(call.reply, 4, static_cast<uint32_t>(v.state & 0xF) | (v.error ? 0x10u : 0u));
  Put<uint32_t>(call.reply, 8, 0);
  call.replyBytes = 12;
  return 0;
}

// 369: slave count, state, whether the task runs, 0.
int32_t DeviceStateEx(CommandCall& call) {
  NetworkView v = View(call.card);
  Put<uint32_t>(call.reply, 0, v.slaves);
  Put<int32_t>(call.reply, 4, v.state);
  Put<uint32_t>(call.reply, 8, v.taskRunning ? 1 : 0);
  Put<uint32_t>(call.reply, 12, 0);
  call.replyBytes = 16;
  return 0;
}

// 3 and 482: the slave's identity in 23 words.
int32_t SlaveInfo(Model&, Slave& s, CommandCall& call) {
  const Identity& id = s.identity;
  std::memset(call.reply, 0, 92);
  Put<uint16_t>(call.reply, 0, id.position);
  Put<uint32_t>(call.reply, 4, id.product);
  Put<uint32_t>(call.reply, 8, id.vendor);
  Put<uint32_t>(call.reply, 12, id.revision);
  Put<uint32_t>(call.reply, 16, id.serial);
  std::memcpy(call.reply + 25, id.name.data(), std::min<size_t>(id.name.size(), kNameBytes));
  call.replyBytes = 92;
  return 0;
}

// 8: the operational task, as 538 starts it.
int32_t StartOpTask(motion::detail::Model& m, CommandCall& call) {
  m.StartOpTask(Get<uint16_t>(call.params, 0), Get<uint32_t>(call.params, 4));
  return 0;
}

// 9: the task stops, the network is Pre-Operational at once.
int32_t StopOpTask(motion::detail::Model& m, CommandCall&) {
  m.StopOpTask();
  return 0;
}

struct Registrations {
  Registrations() {
    RegisterCommand(2, DeviceState);
    RegisterCommand(369, DeviceStateEx);
    RegisterCommand(3, SlaveCommand<SlaveInfo>);
    RegisterCommand(482, SlaveCommand<SlaveInfo>);
    RegisterCommand(8, motion::detail::ModelCommand<StartOpTask>);
    RegisterCommand(9, motion::detail::ModelCommand<StopOpTask>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::slaves::detail
