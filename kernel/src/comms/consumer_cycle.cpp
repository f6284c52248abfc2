#include "z8/consumer.h"

void ConsumerLinksCycle(Z8STR_DBTABLE*, uint32_t) {}
