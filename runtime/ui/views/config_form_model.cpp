/*
 * Turns the texts of the port and task-count fields into numbers, corrections and document
 * settings. A change handler answers with a FieldFix that holds a replacement text and a message,
 * while Apply parses both texts afresh and only cuts them to 16 bits. Both change handlers return
 * an empty fix until OnInitialUpdate has set editing_.
 */
#include "config_form_model.h"

#include <cctype>
#include <cstdio>

namespace {

std::string Decimal(uint32_t value) { return std::to_string(value); }

// Saturates where a bare cast would wrap: 70000 becomes 65535, not 4464.
uint16_t Cut16(uint32_t value) { return static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value); }

}  // namespace

uint32_t ReadUnsignedField(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  if (begin == end) return 0;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Parks the value at 2^32, so the next multiplication by ten cannot overflow 64 bits however
    // many digits follow. The loop goes on, so a letter after a huge number still makes the whole
    // text read as 0.
    if (value > UINT32_MAX) value = UINT32_MAX + uint64_t{1};
  }
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

ConfigFormModel::Initial ConfigFormModel::OnInitialUpdate() {
  port_ = doc_.DownloadPort();
  tasks_ = doc_.SupportedTasks();
  startMode_ = doc_.StartMode();
  Initial initial;
  editing_ = false;
  initial.port = Decimal(port_);
  initial.tasks = Decimal(tasks_);
  editing_ = true;
  initial.spinPosition = tasks_;
  // A stored mode of 4 or more has no button and checks the first one; startMode_ keeps the stored
  // value.
  initial.radio = startMode_ < kStartModes ? startMode_ : 0;
  return initial;
}

FieldFix ConfigFormModel::OnChangeTcpPort(const std::string& text) {
  FieldFix fix;
  if (!editing_) return fix;
  uint32_t port = ReadUnsignedField(text);
  if (port < kMinPort) {
    fix = {true, Decimal(kMinPort), "The TCP port has to be greater than 1023."};
  } else if (port > kMaxPort) {
    // A port is 16 bits: a larger number would be stored cut.
    fix = {true, Decimal(kMaxPort), "The TCP port has to be less than 65536."};
  }
  return fix;
}

FieldFix ConfigFormModel::OnChangeTaskCount(const std::string& text) {
  FieldFix fix;
  if (!editing_) return fix;
  uint32_t count = ReadUnsignedField(text);
  // 0 stands for a typed zero and for unreadable text alike, so "abc" is corrected to 1 and "40"
  // to 32.
  if (count == 0 || count > kMaxTasks) {
    char message[64];
    std::snprintf(message, sizeof message, "The supported number of PLC task: %d - %d", int{kMinTasks}, int{kMaxTasks});
    fix = {true, Decimal(count == 0 ? kMinTasks : kMaxTasks), message};
  }
  return fix;
}

void ConfigFormModel::OnApplyConfiguration(const std::string& portText, const std::string& tasksText) {
  port_ = Cut16(ReadUnsignedField(portText));
  tasks_ = Cut16(ReadUnsignedField(tasksText));
  // The document holds both new values before the restart is requested.
  doc_.SetDownloadPort(port_);
  doc_.SetSupportedTasks(tasks_);
  doc_.RestartRuntime();
  doc_.SetModified();
  doc_.UpdateAllViews(kHintRebuild, 0);
}

void ConfigFormModel::ReadStartModeRadios(const bool checked[kStartModes]) {
  for (int i = 0; i < kStartModes; ++i) {
    // The first checked button wins; with none checked, the previous mode is written back.
    if (checked[i]) {
      startMode_ = static_cast<uint16_t>(i);
      break;
    }
  }
  doc_.SetStartMode(static_cast<uint8_t>(startMode_));
}
