// The program's version block, filled in by the build.
#include "rt/host.h"

#ifndef CORVANE_VERSION_PARTS
#define CORVANE_VERSION_PARTS 1, 0, 0, 1
#endif
#ifndef CORVANE_LEGAL_NOTICE
#define CORVANE_LEGAL_NOTICE "Copyright (C) Kestrune"
#endif

const VersionInfo& ProgramVersion() {
  static const VersionInfo info{{CORVANE_VERSION_PARTS}, {CORVANE_VERSION_PARTS}, CORVANE_LEGAL_NOTICE};
  return info;
}

const char* BuildDate() { return __DATE__; }
const char* BuildTime() { return __TIME__; }
