/*
 * Extends the sample application's builder with a table of two WSTRINGs.
 */
#include "monitored_app.h"

#include "vm_sections.h"

namespace z8test {

CodeBuilder MonitoredApp() {
  SampleApp app;
  app.b.table(kCountWString, 2).extWords(29);  // WSTRINGs 1 and 2
  return app.b;
}

}  // namespace z8test
