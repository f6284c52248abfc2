// A producer runtime for the link tests: a machine that produces one DINT
// (identifier 7) with the value given, served by an event server on the
// port given. It prints "ready" and runs its cycle every 5 ms until killed
// or 60 s have passed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "built_machine.h"
#include "vm_sections.h"
#include "z8/eventserver.h"
#include "z8/vmclock.h"

using namespace z8test;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  auto value = static_cast<uint32_t>(std::atol(argv[2]));
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 4).init32(3, value).extWords(7);
  b.extSection(4, ProducedVariableList({{Z8TC_DINT, 3, 7}}));
  BuiltMachine m(b);
  EventServer* server = CreateEventServer(port);
  if (m.error || !server || ProducePublicVariables(m.code(), m.db, server) != 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    ScanEventVariables(m.db, server, 1);
    PollEventServer(server, VmTickMs());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FreeEventServer(server);
  return 0;
}
