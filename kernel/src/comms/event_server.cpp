#include "z8/eventserver.h"

struct EventServer {
  uint16_t changeFlags;
};

void EventServerSetProducing(EventServer* server, bool producing) {
  if (!server) return;
  if (producing) {
    server->changeFlags |= Z8ES_PRODUCING;
  } else {
    server->changeFlags &= static_cast<uint16_t>(~Z8ES_PRODUCING);
  }
}

void PollEventServer(EventServer*, uint32_t) {}
