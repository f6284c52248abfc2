// Group commands of the firmware stand-in: membership (45-47, 487-489),
// set-up values kept for their readers, stops (54, 55), pause (184, 505),
// error reset (192) and the state readers. The long set-up block carries a
// value at 36 (a second at 38, doubles at 44 and 52); its short twin at 4
// (6, doubles at 12 and 20).
#include <cmath>

#include "motion_model.h"

namespace cardsim::motion::detail {
namespace {

// Holds for the codes that reach Setup, whose short forms start at 490. The answer picks the
// parameter offsets: a short code is read at 4, 6, 12 and 20, a long one at 36, 38, 44 and 52.
bool IsShort(int32_t code) { return code >= 487; }

// The long form's code of a short twin: the key its value is kept under.
int32_t LongCode(int32_t code) {
  // A short code that is registered for Setup but has no case here falls to the default and is
  // kept under its own number, where Reader does not look. With its case, 490 is kept under 48,
  // which 49 reads back.
  switch (code) {
    case 490: return 48;
    case 491: return 67;
    case 492: return 50;
    case 497: return 144;
    case 498: return 146;
    case 500: return 156;
    case 502: return 175;
    case 504: return 182;
    case 505: return 184;
    case 523: return 334;
    case 524: return 346;
    case 525: return 348;
    case 533: return 463;
    default: return code;
  }
}

// The group of a command, or null for a number above 7.
GroupModel* GroupOf(Model& m, CommandCall& call, uint16_t* number = nullptr) {
  // The number is handed out before the range check, so a caller may use it as an index only once
  // the pointer has proved not to be null.
  const uint16_t g = Get<uint16_t>(call.params, 0);
  if (number) *number = g;
  return g < kGroups ? &m.groups[g] : nullptr;
}

int32_t Membership(Model& m, CommandCall& call) {
  const uint16_t group = Get<uint16_t>(call.params, 0);
  const uint16_t axis = Get<uint16_t>(call.params, 2);
  switch (call.code) {
    case 45:
    case 487:
      return m.AddMember(group, axis);
    case 46:
    case 488:
      return m.RemoveMember(group, axis);
    // Left for the default are 47 and 489, which dissolve the whole group; the axis word read
    // above plays no part in them.
    default:
      return m.Ungroup(group);
  }
}

// Every set-up value is kept; the pause acts on the path as well.
int32_t Setup(Model& m, CommandCall& call) {
  uint16_t number = 0;
  GroupModel* g = GroupOf(m, call, &number);
  if (!g) return kBadNumber;
  const bool shortForm = IsShort(call.code);
  const uint32_t word = shortForm ? 4 : 36, second = shortForm ? 6 : 38;
  const uint32_t f1 = shortForm ? 12 : 44, f2 = shortForm ? 20 : 52;
  const int32_t key = LongCode(call.code);
  GroupSettings& s = g->settings;
  switch (key) {
    case 146: {
      const double v = Get<double>(call.params, f1);
      if (!std::isfinite(v)) return kBadValue;
      s.velocityLimit = v;
      return 0;
    }
    case 463: {
      const double a = Get<double>(call.params, f1), b = Get<double>(call.params, f2);
      // Both values are checked before either is stored, so a refused call leaves the old pair
      // whole.
      if (!std::isfinite(a) || !std::isfinite(b)) return kBadValue;
      s.lpf[0] = a;
      s.lpf[1] = b;
      return 0;
    }
    case 348: {
      GroupSettings::Limit lim{Get<uint16_t>(call.params, second), Get<double>(call.params, f1),
                               Get<double>(call.params, f2)};
      if (!std::isfinite(lim.first) || !std::isfinite(lim.second)) return kBadValue;
      // The first word selects the entry and the second is stored in it, so a repeated selector
      // replaces its earlier limits. For 525 the selector is at 4, the value at 6 and the two
      // doubles at 12 and 20.
      s.limits[Get<uint16_t>(call.params, word)] = lim;
      return 0;
    }
    case 184: {
      const uint16_t pause = Get<uint16_t>(call.params, word);
      // The model is asked first: when PauseGroup refuses, as it does for a group without members,
      // the kept word stays as it was.
      if (int32_t r = m.PauseGroup(number, pause != 0)) return r;
      s.words[key] = pause;
      return 0;
    }
    default:
      s.words[key] = Get<uint16_t>(call.params, word);
      return 0;
  }
}

// A lookup with find adds no entry to the map. A key that was never set reads as 0, the same as
// one set to 0.
uint16_t Word(const GroupModel& g, int32_t key) {
  auto it = g.settings.words.find(key);
  return it == g.settings.words.end() ? 0 : it->second;
}

// 49, 51, 68, 145, 147, 335: the kept values; 52 the state, 53 the moves
// waiting, in the first 7 words.
int32_t Reader(Model& m, CommandCall& call) {
  uint16_t number = 0;
  GroupModel* g = GroupOf(m, call, &number);
  if (!g) return kBadNumber;
  call.replyBytes = 28;
  switch (call.code) {
    case 49: Put<uint16_t>(call.reply, 0, Word(*g, 48)); break;
    case 51: Put<uint16_t>(call.reply, 0, Word(*g, 50)); break;
    case 68: Put<uint16_t>(call.reply, 0, Word(*g, 67)); break;
    case 145: Put<uint16_t>(call.reply, 0, Word(*g, 144)); break;
    case 335: Put<uint16_t>(call.reply, 0, Word(*g, 334)); break;
    case 147: Put<double>(call.reply, 12, g->settings.velocityLimit); break;
    case 52: Put<int32_t>(call.reply, 8, m.GroupState(number)); break;
    case 53: {
      // The running move still sits at the front of the queue and does not count as waiting: three
      // queued with the first running give 2, three not yet started give 3.
      const size_t waiting = g->queue.size() - (g->running && !g->queue.empty() ? 1 : 0);
      Put<uint16_t>(call.reply, 0, static_cast<uint16_t>(waiting));
      break;
    }
    case 191: {
      // The group's own error comes first. Without one, the members are searched in the order
      // added, and the first nonzero code of a member in error stop is answered; 0 means that none
      // was found.
      int32_t error = g->errorStop ? g->error : 0;
      for (int ax : g->members) {
        if (error == 0 && m.axes[ax].state == kErrorStop) error = m.axes[ax].error;
      }
      Put<int32_t>(call.reply, 4, error);
      break;
    }
    case 193: Put<int32_t>(call.reply, 8, g->path.phase); break;
    default: return kBadNumber;
  }
  return 0;
}

// 349 and 526: the limits kept for a coordinate.
int32_t LimitReader(Model& m, CommandCall& call) {
  GroupModel* g = GroupOf(m, call);
  if (!g) return kBadNumber;
  const uint16_t selector = Get<uint16_t>(call.params, call.code == 526 ? 4 : 36);
  auto it = g->settings.limits.find(selector);
  // A selector without kept limits is answered with a default Limit and success, not with an
  // error.
  const GroupSettings::Limit lim = it == g->settings.limits.end() ? GroupSettings::Limit{} : it->second;
  Put<uint16_t>(call.reply, 0, lim.value);
  Put<double>(call.reply, 12, lim.first);
  Put<double>(call.reply, 20, lim.second);
  call.replyBytes = 28;
  return 0;
}

// 190: the members in the order added, one 32-bit slot each from 4, the count at 260.
int32_t Members(Model& m, CommandCall& call) {
  GroupModel* g = GroupOf(m, call);
  if (!g) return kBadNumber;
  // Slots start at 4 and must end before the count at 260, which leaves room for 64 of them; the
  // third member lands at 12.
  for (size_t i = 0; i < g->members.size() && i < kAxes; ++i) {
    Put<uint32_t>(call.reply, static_cast<uint32_t>(4 + 4 * i), static_cast<uint32_t>(g->members[i]));
  }
  Put<uint16_t>(call.reply, 260, static_cast<uint16_t>(g->members.size()));
  call.replyBytes = 264;
  return 0;
}

// Both codes share one handler: 55 brakes with the quick rate, 54 with the ordinary one.
int32_t Stop(Model& m, CommandCall& call) { return m.GroupHalt(Get<uint16_t>(call.params, 0), call.code == 55); }

int32_t ErrorReset(Model& m, CommandCall& call) { return m.GroupErrorReset(Get<uint16_t>(call.params, 0)); }

// Constructing the static object below enters the handlers in the command table. A new set-up code
// has to be added to the list here and, if it is a short form, to LongCode as well.
struct Registrations {
  Registrations() {
    for (int32_t code : {45, 46, 47, 487, 488, 489}) RegisterCommand(code, ModelCommand<Membership>);
    for (int32_t code : {48, 50, 67, 144, 146, 156, 174, 175, 182, 184, 334, 346, 348, 463, 490, 491, 492, 497, 498,
                         500, 502, 504, 505, 523, 524, 525, 533}) {
      RegisterCommand(code, ModelCommand<Setup>);
    }
    for (int32_t code : {49, 51, 52, 53, 68, 145, 147, 191, 193, 335}) RegisterCommand(code, ModelCommand<Reader>);
    RegisterCommand(349, ModelCommand<LimitReader>);
    RegisterCommand(526, ModelCommand<LimitReader>);
    RegisterCommand(190, ModelCommand<Members>);
    RegisterCommand(54, ModelCommand<Stop>);
    RegisterCommand(55, ModelCommand<Stop>);
    RegisterCommand(192, ModelCommand<ErrorReset>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::motion::detail
