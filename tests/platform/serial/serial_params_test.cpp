// Device-control texts of COM ports applied to termios settings.
#include <gtest/gtest.h>

#include "platform/serial.h"

namespace {

// Every text is applied to fresh raw settings of 1200 baud and 8 data bits, so the table shows
// both what a text changes and what it leaves alone. A refused text must leave the speed and the
// checked flags as they were, even when its first fields were valid. The other case turns a port
// number into a device path.
termios Base() {
  termios t{};
  cfmakeraw(&t);
  cfsetispeed(&t, B1200);
  cfsetospeed(&t, B1200);
  t.c_cflag |= CS8;
  return t;
}

struct Case {
  const char* text;
  bool accepted;
  speed_t speed;
  tcflag_t cflagBits;  // CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS after the text
};

TEST(ComParams, BothTextFormsOverTheCurrentSettings) {
  // For example "19,m,8,1.5" shortens 19200 to 19, mark parity needs PARENB, PARODD and CMSPAR
  // together, and 1.5 stop bits set CSTOPB just as 2 do.
  const Case cases[] = {
      {"baud=9600 parity=N data=8 stop=1", true, B9600, CS8},
      {"9600,n,8,1", true, B9600, CS8},
      {"COM3:9600,n,8,1", true, B9600, CS8},
      {"com12: baud=19200 parity=e data=7 stop=2", true, B19200, CS7 | PARENB | CSTOPB},
      {"COM1 BAUD=115200 PARITY=O", true, B115200, CS8 | PARENB | PARODD},
      {"96,e,7,1", true, B9600, CS7 | PARENB},
      {"19,m,8,1.5", true, B19200, CS8 | PARENB | PARODD | CMSPAR | CSTOPB},
      {"4800,s,5", true, B4800, CS5 | PARENB | CMSPAR},
      {"baud=2400 octs=on xon=off to=off dtr=hs rts=hs idsr=off odsr=off", true, B2400, CS8 | CRTSCTS},
      {"38400,n,8,1,p", true, B38400, CS8 | CRTSCTS},
      {"parity=n", true, B1200, CS8},  // the speed stays
      {"COM2", true, B1200, CS8},
      {"", true, B1200, CS8},
      {"9600,q,8,1", false, B1200, CS8},
      {"9600,n,9,1", false, B1200, CS8},
      {"9600,n,8,3", false, B1200, CS8},
      {"12345,n,8,1", false, B1200, CS8},
      {"baud=9600 colour=red", false, B1200, CS8},
      {"baud=9600 parity", false, B1200, CS8},
      {"xon=maybe", false, B1200, CS8},
      {"9600,n,8,1,z", false, B1200, CS8},
      {"9600,n,8,1,x,7", false, B1200, CS8},
      {"COMX:9600", false, B1200, CS8},
      {"fast", false, B1200, CS8},
  };
  for (const Case& c : cases) {
    termios t = Base();
    EXPECT_EQ(platform::ComApplyParams(&t, c.text), c.accepted) << c.text;
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.text;
    // The mask leaves out bits the table doesn't list, such as the speed bits Linux also keeps in
    // c_cflag.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), c.cflagBits) << c.text;
  }
}

TEST(ComParams, DeviceOfAPortFollowsItsVariable) {
  ::unsetenv("CORVANE_COM5");
  // Ports count from 1 and ttyS devices from 0, hence ttyS4 for port 5.
  EXPECT_EQ(platform::ComDevicePath(5), "/dev/ttyS4");
  ::setenv("CORVANE_COM5", "/dev/pts/9", 1);
  // The answer changes within one process, so the variable cannot be read once and cached.
  EXPECT_EQ(platform::ComDevicePath(5), "/dev/pts/9");
  ::unsetenv("CORVANE_COM5");
}

}  // namespace
