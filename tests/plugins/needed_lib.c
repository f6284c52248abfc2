/* A library that a test plug-in needs, found beside it ("$ORIGIN"), with
   code and data of its own to be cut inside. */
#define EXPORT __attribute__((visibility("default")))

static int g_calls[512] = {1};

EXPORT int NeededLib_Call(int x) { return g_calls[x & 511] += x; }
