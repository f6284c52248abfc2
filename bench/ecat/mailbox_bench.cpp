// One command through the card's mailbox: parameters written, busy raised,
// the firmware's answer polled, result and reply read back. The firmware
// answers on the host's write, or from its own thread polling the busy word.
#include <benchmark/benchmark.h>

#include <cstring>

#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "mailbox.h"
#include "zorvex/zorvex.h"

namespace {

constexpr int32_t kEcho = 9100;

int32_t Echo(cardsim::CommandCall& call) {
  std::memcpy(call.reply, call.params, 16);
  call.replyBytes = 16;
  return 0;
}

void RoundTrip(benchmark::State& state, bool threaded) {
  ecattest::MachineEnv env(ecattest::CardLines(1));
  cardsim::RegisterCommand(kEcho, Echo);
  if (ECAT_OpenDevice(0) != 0) {
    state.SkipWithError("card 0 does not open");
    return;
  }
  ECAT_SetDeviceCmdDataTimeOut(0, 1000);
  cardsim::CardAt(0)->SetThreaded(threaded);
  uint32_t params[4] = {1, 2, 3, 4};
  uint32_t reply[4];
  for (auto _ : state) {
    ++params[0];
    int32_t r = zorvex::SendCommandLocked(0, kEcho, params, 16, reply, 16);
    if (r != 0 || reply[0] != params[0]) {
      state.SkipWithError("wrong answer");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  cardsim::CardAt(0)->SetThreaded(false);
  ECAT_CloseDevice(0);
}

void BM_MailboxRoundTrip_AnswerOnWrite(benchmark::State& state) { RoundTrip(state, false); }
void BM_MailboxRoundTrip_FirmwareThread(benchmark::State& state) { RoundTrip(state, true); }

BENCHMARK(BM_MailboxRoundTrip_AnswerOnWrite);
BENCHMARK(BM_MailboxRoundTrip_FirmwareThread)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
