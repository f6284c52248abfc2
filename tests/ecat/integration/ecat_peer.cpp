// A second process on the same simulated machine, driven by the process
// tests: it opens the card library or a card, reports on its standard
// output, and waits for a line on its standard input before it lets go.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "card_driver/named_objects.h"
#include "card_driver/virtual_card.h"
#include "vessik/vessik.h"
#include "zorvex/onboard.h"
#include "zorvex/zorvex.h"

namespace {

uint32_t ProcessCount() {
  bool existed;
  carddrv::Handle m = carddrv::CreateNamedMapping("VessikProcess", 4, &existed);
  auto* v = static_cast<uint32_t*>(carddrv::MapView(m));
  uint32_t n = v ? *v : 0;
  if (v) carddrv::UnmapView(v);
  carddrv::CloseHandle(m);
  return n;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void AwaitGo() {
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  if (cmd == "vessik-hold") {
    uint16_t count = 0;
    int32_t r = Vessik_DriverInit(&count);
    Say("init " + std::to_string(r) + " count " + std::to_string(ProcessCount()));
    AwaitGo();
    Say("closed " + std::to_string(Vessik_DriverClose()));
    return 0;
  }
  if (cmd == "open" && argc == 3) {
    uint16_t card = static_cast<uint16_t>(std::stoi(argv[2]));
    int32_t r = ECAT_OpenDevice(card);
    Say("open " + std::to_string(r));
    AwaitGo();
    if (r == 0) Say("closed " + std::to_string(ECAT_CloseDevice(card)));
    return 0;
  }
  if (cmd == "mpg-exit" && argc == 3) {
    // Leaves with the card open and its handwheel worker running: the
    // library's unload must end the worker before the process goes.
    uint16_t card = static_cast<uint16_t>(std::stoi(argv[2]));
    int32_t r = ECAT_OpenDevice(card);
    if (r == 0) r = ECAT_SetDeviceMPG(card, 1, nullptr, 0);
    uint8_t running = 0;
    ECAT_GetDeviceMPG(card, &running, nullptr, nullptr);
    Say("mpg " + std::to_string(r) + " running " + std::to_string(running));
    AwaitGo();
    return 0;
  }
  if (cmd == "open-stuck" && argc == 3) {
    // The firmware of this process never answers: the open stays inside its
    // first transaction, holding the card's semaphores, until it is killed.
    uint16_t card = static_cast<uint16_t>(std::stoi(argv[2]));
    for (int i = 0; i < cardsim::CardCount(); ++i) cardsim::CardAt(i)->SetNeverClearBusy(true);
    ECAT_SetDeviceCmdDataTimeOut(card, 600000);
    Say("opening");
    Say("open " + std::to_string(ECAT_OpenDevice(card)));
    return 0;
  }
  if (cmd == "sem-hold" && argc == 3) {
    bool existed;
    carddrv::Handle s = carddrv::CreateNamedSemaphore(argv[2], &existed);
    if (!s || !carddrv::WaitSemaphore(s)) return 1;
    Say("held");
    AwaitGo();
    return 0;
  }
  return 2;
}
