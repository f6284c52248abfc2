#include "monitored_app.h"

#include "vm_sections.h"

namespace z8test {

CodeBuilder MonitoredApp() {
  SampleApp app;
  return app.b;
}

}  // namespace z8test
