// The device API's exported names are the card's, letter for letter: a
// program that looks one up by its name finds it, and a name in another
// case finds nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "zorvex/motion.h"

namespace {

TEST(ExportNames, StickNamesAreExportedAsWritten) {
  // The library is linked in: its dynamic symbols are visible to dlsym.
  ASSERT_NE(reinterpret_cast<void*>(&ECAT_StSet_axis_force_limit), nullptr);
  for (const char* name : {"ECAT_STSet_axis_Tor_FeedForward_Gain", "ECAT_STSet_axis_Tor_Compensation",
                           "ECAT_STSet_grp_link", "ECAT_StSet_axis_max_Jerk", "ECAT_StGet_axis_Fwd_model_J",
                           "ECAT_StUpdateWheelControlLib", "ECAT_McSetStewartPlatform_M1"}) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  }
  for (const char* name : {"ECAT_StSet_axis_Tor_FeedForward_Gain", "ECAT_StSet_axis_Tor_Compensation",
                           "ECAT_StSet_grp_link", "ECAT_StSet_axis_max_jerk"}) {
    EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  }
}

}  // namespace
