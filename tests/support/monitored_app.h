// An application with what the workbench watches: variables of every value
// table with initial values, STRINGs, references, symbols, a structured area
// and a heap. Its values and names are the sample application's
// (vm_sections.h): FLAG (BOOL 1), COUNTER (DINT 3), TEXT (STRING 1); and two
// WSTRINGs (table 41, indices 1 and 2).
#pragma once

#include "code_builder.h"

namespace z8test {

CodeBuilder MonitoredApp();

}  // namespace z8test
