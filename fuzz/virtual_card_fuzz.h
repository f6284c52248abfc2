// A virtual machine with one master card (ID switch 0), opened by the
// device API for a fuzz target: a root folder and a machine file of its
// own, and named objects in a namespace of its own, so that targets running
// side by side never meet. The folder and the named objects go when the run
// ends.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "card_driver/named_objects.h"
#include "card_driver/virtual_card.h"
#include "zorvex/zorvex.h"

namespace fuzzing {

// True once card 0 is open.
inline bool OpenVirtualCard(const std::string& target) {
  static std::string folder;  // read by the removal at exit
  std::string pattern = "/tmp/" + target + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return false;
  folder = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    carddrv::RemoveNamespaceObjects();
  });
  std::string machine = pattern + "/machine.txt";
  FILE* f = fopen(machine.c_str(), "w");
  if (!f) return false;
  fputs("card bus=1 slot=0 switch=0\n", f);
  fclose(f);
  setenv("CORVANE_ROOT", pattern.c_str(), 1);
  setenv(carddrv::kIpcNamespaceEnv, (target + "-" + std::to_string(getpid())).c_str(), 1);
  setenv(cardsim::kMachineEnv, machine.c_str(), 1);
  return ECAT_OpenDevice(0) == 0;
}

}  // namespace fuzzing
