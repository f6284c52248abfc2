// The configuration form without a window: the field corrections and their
// messages, Apply, the start-mode radio buttons and the enable rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_form_model.h"
#include "fake_document.h"

namespace {


// Runs ConfigFormModel against a FakeDocument and checks both what the calls return and what they
// leave in the document. OnInitialUpdate comes before the field handlers, since it is the call
// that turns editing() on and corrections are reported only while editing is on. The change
// handlers answer with a FieldFix holding the new text and message, whereas Apply and the radio
// calls write straight to the document.
TEST(ConfigFormModel, ReadsFieldsAsUnsignedDecimal) {
  // Blanks around the digits are accepted, but a sign, a stray letter or an inner line feed turns
  // the whole text into 0. Too many digits give 4294967295 instead of wrapping.
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"1100", 1100}, {" 42 ", 42}, {"", 0},    {"ab", 0},           {"-5", 0},
               {"+5", 0},      {"12ab", 0},  {"0", 0},   {"4294967295", 4294967295u},
               {"99999999999999999999999", 4294967295u}, {"1\n2", 0}};
  for (const Case& c : cases) EXPECT_EQ(ReadUnsignedField(c.text), c.value) << '"' << c.text << '"';
}

TEST(ConfigFormModel, InitialUpdateFillsTheForm) {
  FakeDocument doc;
  doc.port = 1200, doc.tasks = 8, doc.mode = 2;
  ConfigFormModel form(doc);
  EXPECT_FALSE(form.editing()) << "no notification is handled before the form is filled";
  ConfigFormModel::Initial init = form.OnInitialUpdate();
  EXPECT_EQ(init.port, "1200");
  EXPECT_EQ(init.tasks, "8");
  EXPECT_EQ(init.spinPosition, 8);
  EXPECT_EQ(init.radio, 2);
  EXPECT_TRUE(form.editing());
  doc.mode = 7;  // a stored mode above hot checks the first button
  EXPECT_EQ(form.OnInitialUpdate().radio, 0);
}

TEST(ConfigFormModel, FieldCorrectionsAndMessages) {
  FakeDocument doc;
  ConfigFormModel form(doc);
  form.OnInitialUpdate();
  const char* portMessage = "The TCP port has to be greater than 1023.";
  const char* taskMessage = "The supported number of PLC task: 1 - 32";
  struct Case {
    bool port;
    const char* typed;
    const char* corrected;  // null: stays as typed, silently
    const char* message;
  } cases[] = {
      {true, "1023", "1024", portMessage},
      {true, "1024", nullptr, nullptr},
      {true, "65535", nullptr, nullptr},
      {true, "70000", "65535", "The TCP port has to be less than 65536."},
      {true, "65536", "65535", "The TCP port has to be less than 65536."},
      {true, "", "1024", portMessage},
      {true, "port", "1024", portMessage},
      {true, "-1100", "1024", portMessage},
      {false, "40", "32", taskMessage},
      {false, "0", "1", taskMessage},
      {false, "ab", "1", taskMessage},
      {false, "", "1", taskMessage},
      {false, "99999999999", "32", taskMessage},
      {false, "1", nullptr, nullptr},
      {false, "32", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    FieldFix fix = c.port ? form.OnChangeTcpPort(c.typed) : form.OnChangeTaskCount(c.typed);
    EXPECT_EQ(fix.rewrite, c.corrected != nullptr) << c.typed;
    // Text and message are compared only when a correction is due; for a null entry, a false
    // rewrite is the whole expectation.
    if (c.corrected) {
      EXPECT_EQ(fix.text, c.corrected) << c.typed;
      EXPECT_EQ(fix.message, c.message) << c.typed;
    }
  }
  // While a handler rewrites a field its notification is ignored.
  form.SetEditing(false);
  // With editing on, "1" would become "1024" and "0" would become "1", so only the flag can
  // explain the missing rewrite.
  EXPECT_FALSE(form.OnChangeTcpPort("1").rewrite);
  EXPECT_FALSE(form.OnChangeTaskCount("0").rewrite);
}

TEST(ConfigFormModel, ApplyStoresRestartsAndRebuilds) {
  FakeDocument doc;
  ConfigFormModel form(doc);
  form.OnInitialUpdate();
  form.OnApplyConfiguration("1200", "8");
  EXPECT_EQ(doc.port, 1200);
  EXPECT_EQ(doc.tasks, 8);
  EXPECT_EQ(doc.restarts, 1);
  EXPECT_TRUE(doc.modified);
  // Comparing the whole vector also fails on a second or a different hint.
  EXPECT_EQ(doc.hints, std::vector<int>{kHintRebuild});
  // Values beyond 16 bits are held at the largest, never cut.
  form.OnApplyConfiguration("70000", "65536");
  // Cutting 70000 to 16 bits would store 4464, and 65536 would store 0. Apply does not hold the
  // task count to 32; that range is kept by OnChangeTaskCount.
  EXPECT_EQ(doc.port, 65535);
  EXPECT_EQ(doc.tasks, 65535);
}

TEST(ConfigFormModel, StartModeRadiosWithoutRestart) {
  FakeDocument doc;
  ConfigFormModel form(doc);
  form.OnInitialUpdate();
  // The index of the checked button is the mode stored: index 2 gives mode 2.
  bool warm[kStartModes] = {false, false, true, false};
  form.OnStartModeClicked(warm);
  EXPECT_EQ(doc.mode, 2);
  EXPECT_EQ(doc.restarts, 0);
  EXPECT_TRUE(doc.hints.empty());
  // The first checked button counts; none keeps the last mode.
  bool two[kStartModes] = {false, true, false, true};
  form.ReadStartModeRadios(two);
  EXPECT_EQ(doc.mode, 1);
  bool none[kStartModes] = {};
  // The document is changed behind the model, so the 1 expected next can only come from the mode
  // the model read last.
  doc.mode = 0;
  form.ReadStartModeRadios(none);
  EXPECT_EQ(doc.mode, 1);
}

TEST(ConfigFormModel, ControlsDisabledWhileAnApplicationRuns) {
  FakeDocument doc;
  ConfigFormModel form(doc);
  EXPECT_TRUE(form.ControlsEnabled());
  doc.running = true;
  EXPECT_FALSE(form.ControlsEnabled());
}

}  // namespace
