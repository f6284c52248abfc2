// Writes the sample application ("z8_1.cod") into the runtime's folder, with
// a configuration that cold starts it when there is none: write_sample_app <folder>.
#include <csignal>
#include <cstdio>

#include "sample_app.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <runtime folder>\n", argv[0]);
    return 2;
  }
  // A file size limit makes a write fail with a reason, not end the program
  // in the middle of a file.
  std::signal(SIGXFSZ, SIG_IGN);
  bool configWritten = false;
  std::string why = sample::WriteSample(argv[1], &configWritten);
  if (!why.empty()) {
    std::fprintf(stderr, "The sample application was not written: %s\n", why.c_str());
    return 1;
  }
  std::printf("The sample application was written to %s/z8_1.cod%s.\n", argv[1],
              configWritten ? " with a configuration that cold starts it" : "; the configuration there is kept");
  return 0;
}
