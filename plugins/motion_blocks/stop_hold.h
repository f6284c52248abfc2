// The frame of a stop that holds its target (an axis or a group) stopping
// while any instance that stopped it still holds it. The class data counts,
// per (card, target), the instances with a stop in force; an instance keeps
// the target whose count its hold is part of, so a hold whose release failed
// stays with it whatever reference the instance is started with next.
//
// A Kind names the instance and the target's calls:
//   Inst                           the instance: prevExecute, quick, card,
//                                  idle, holds, stopDone, out, lastResult,
//                                  heldCard and the target fields
//   Ref Target(const Inst&)        the latched target
//   Ref Held(const Inst&)          the target the hold counts in
//   void KeepHeld(Inst&)           the latched target becomes the held one
//   auto& Count(void* cls, Ref)    the target's count word in the class data:
//                                  its holders, and the marks of a clear
//                                  in flight (see GiveUp)
//   int32_t Clear(Ref)             lets the target leave Stopping: 0, or
//                                  the card's error code
//   int32_t Stop(const Inst&)      sends the stop (quick or not) of the target
//   bool Start(const Pins&, Inst&) latches the reference at pin 0
//   void Hold(Inst&)               Execute 1, busy or done
//   void Follow(Inst&)             busy with Execute 0
// Both blocks have Execute at pin 1, Quick at pin 2 and the outputs after.
#pragma once

#include <cstdint>
#include <type_traits>

#include "block_table.h"
#include "exec_frame.h"
#include "pins.h"

namespace ostrel {

template <class Kind>
struct HeldStop {
  using Inst = typename Kind::Inst;
  static constexpr int kExecutePin = 1;
  static constexpr int kQuickPin = 2;
  static constexpr OutputPins kOut{3, 4, -1, 5, 6, 7};

  static void Start(const Pins& p, void* cls, Inst& s) {
    s.quick = p.U8(kQuickPin);
    if (!Kind::Start(p, s)) return;
    const auto target = Kind::Target(s);
    if (s.holds && !Same(Kind::Held(s), target)) {
      if (int32_t r = GiveUp(cls, s); r != 0) return FbFail(s, r);
    }
    s.stopDone = 0;
    s.lastResult = Kind::Stop(s);
    if (s.lastResult != 0) return FbFail(s, s.lastResult);
    if (!s.holds && cls) {
      ClassLock lock(cls);
      ++Kind::Count(cls, target);
      s.holds = 1;
      Kind::KeepHeld(s);
    }
  }

  // Gives up the instance's hold: the last holder lets the target leave
  // Stopping. The count and the hold change together, so the count's
  // holders are always the instances with a stop in force. 0, or the failing
  // clear's code (the hold and its count kept, to be tried again).
  //
  // The stopping state is cleared outside the class's lock: a card slow to
  // answer must not hold up the stops of other targets and cards. The count
  // keeps this hold meanwhile, marked as clearing, so no other instance sees
  // 0; a stop started meanwhile counts on top of it. Such a stop may reach
  // the card before the clear (which ends it: its instance sends it again
  // while it holds) or after it; when its instance gives it up before the
  // clear is over, it marks the count, and the clearing holder clears again
  // if it is then the last one: else a stop that came after the clear would
  // be left holding the target with nobody to release it.
  static int32_t GiveUp(void* cls, Inst& s) {
    if (!s.holds) return 0;
    const auto held = Kind::Held(s);
    if (!cls || !InRange(held)) {
      s.holds = 0;
      return 0;
    }
    using Word = std::remove_reference_t<decltype(Kind::Count(cls, held))>;
    constexpr Word kClearing = Word{1} << 30;   // the last holder is clearing
    constexpr Word kClearAgain = Word{1} << 29;  // a holder let go meanwhile
    constexpr Word kHolders = kClearAgain - 1;
    {
      ClassLock lock(cls);
      Word& count = Kind::Count(cls, held);
      if ((count & kHolders) > 1) {
        if (count & kClearing) count |= kClearAgain;
        --count;
        s.holds = 0;
        return 0;
      }
      count = kClearing | 1;  // the last holder
    }
    for (;;) {
      s.lastResult = Kind::Clear(held);
      ClassLock lock(cls);
      Word& count = Kind::Count(cls, held);
      const Word holders = count & kHolders;
      if (s.lastResult != 0) {
        count = holders;
        return s.lastResult;
      }
      if (holders == 1 && (count & kClearAgain)) {
        count = kClearing | 1;
        continue;
      }
      count = holders > 0 ? holders - 1 : 0;
      s.holds = 0;
      return 0;
    }
  }

  // An online change initialises the class data again before it renumbers
  // the instances that live on: each hold in force is counted anew.
  static void Recount(void* cls, const Inst& s) {
    const auto held = Kind::Held(s);
    if (!cls || !s.holds || !InRange(held)) return;
    ClassLock lock(cls);
    ++Kind::Count(cls, held);
  }

  // Execute 0 after the end: the hold is given up.
  static void Release(void* cls, Inst& s) {
    s.out = FbOutputs{};
    s.idle = 1;
    if (int32_t r = GiveUp(cls, s); r != 0) FbFail(s, r);
  }

  static void Cycle(const Pins& p, void* cls, void* data) {
    Instance<Inst> inst(data);
    Inst& s = inst.s;
    const bool execute = p.U8(kExecutePin) != 0;
    if (!s.prevExecute && execute && !s.out.busy) {
      s.idle = 0;
      Start(p, cls, s);
    } else if (execute && (s.out.busy || s.out.done)) {
      Kind::Hold(s);
    } else if (!execute && s.out.busy) {
      Kind::Follow(s);
    } else if (!execute && !s.idle) {
      Release(cls, s);
    }
    s.prevExecute = execute ? 1 : 0;
    WriteOutputs(p, kOut, s.out);
  }

  // The block's handler: a renumbering counts the instance's hold anew; an
  // instance that ends (its application stops) holds no stop any more, and
  // the last holder lets the target leave Stopping, so that no later
  // application finds it held by a stop nobody can release.
  static uint32_t Handler(int block, uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                          const uint16_t* args) {
    if (command == Z8FB_RENUMBER && inst) {
      Instance<Inst> instance(inst);
      Recount(cls, instance.s);
      return 0;
    }
    if (command == Z8FB_END_INSTANCE && inst) {
      Instance<Inst> instance(inst);
      GiveUp(cls, instance.s);
      return 0;
    }
    return Handle(block, command, db, cls, inst, args, [&] { Cycle(Pins(db, args), cls, inst); });
  }

 private:
  static bool Same(const AxisRef& a, const AxisRef& b) { return a.card == b.card && a.axis == b.axis; }
  static bool Same(const GroupRef& a, const GroupRef& b) { return a.card == b.card && a.group == b.group; }
};

}  // namespace ostrel
