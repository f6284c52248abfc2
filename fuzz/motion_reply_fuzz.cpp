// The status readers, the motion record, the device information, the stick
// readers and library and the platform's legs on replies made of fuzz bytes:
// whatever results, counts and values the card answers, and whatever the
// card record's caches hold (axis count, pulses per unit of any value,
// group counts beyond 64), a reader writes only inside the caller's arrays
// as their sizes are documented. Every array has guard bytes on both sides
// that must be intact after the call.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "card_driver/virtual_card.h"
#include "card_record.h"
#include "fuzz_input.h"
#include "guarded_array.h"
#include "virtual_card_fuzz.h"
#include "zorvex/device_info.h"
#include "zorvex/motion.h"
#include "zorvex/stick.h"
#include "zorvex/onboard.h"

namespace {

fuzzing::Input g_input;

// Every scripted reply: a result, then reply bytes from the input (the
// rest of the reply area keeps what the last command left there).
int32_t Scripted(cardsim::CommandCall& call) {
  uint8_t kind = g_input.Take<uint8_t>();
  int32_t result = kind < 192 ? 0 : kind < 224 ? static_cast<int32_t>(kind - 192) : -static_cast<int32_t>(kind);
  uint16_t bytes = g_input.Take<uint16_t>() % 2041;
  for (uint16_t i = 0; i < bytes && !g_input.empty(); ++i) call.reply[i] = g_input.Take<uint8_t>();
  call.replyBytes = bytes;
  return result;
}

const int32_t kScripted[] = {27,  28,  29,  30,  31,  32,  72,  110, 111, 159, 267, 272, 361, 408, 465, 417,
                             418, 419, 420, 421, 422, 423, 424, 425, 474, 531, 455, 456, 457, 486, 496, 499,
                             503, 407, 485, 530, 507, 508, 512, 513, 426, 427, 536, 150, 179, 108, 106, 149,
                             // groups
                             52,  147, 190, 191, 193, 194, 195, 273, 274, 349, 526, 275, 80,  57,  534,
                             // device information and the emergency input
                             96,  87,  88,  69,  155,
                             // the platform's legs, the stick readers, the stick library
                             143, 246, 230, 223, 278, 270, 271};

bool Setup() {
  if (!fuzzing::OpenVirtualCard("motion-reply-fuzz")) return false;
  for (int32_t code : kScripted) cardsim::RegisterCommand(code, Scripted);
  return true;
}

using fuzzing::Guarded;

using PlainReader = int32_t (*)(uint16_t, uint16_t, double*);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready || size < 4) return 0;
  g_input = fuzzing::Input(data, size);
  // The caches as any earlier call may have left them.
  zorvex::CardRecord& rec = zorvex::Card(0);
  rec.axisCount = g_input.Take<uint8_t>() % 65;
  for (int g = 0; g < 8; ++g) rec.groupAxisCounts[g] = g_input.Take<uint8_t>() % 2 ? g_input.Take<uint16_t>() : 3;
  for (int a = 0; a < 4; ++a) rec.axisPulsesPerUnit[g_input.Take<uint8_t>() % 64] = g_input.Take<double>();
  const uint16_t n = rec.axisCount;

  while (!g_input.empty()) {
    const uint8_t op = g_input.Take<uint8_t>();
    const uint16_t axis = g_input.Take<uint8_t>() & 1 ? 0xFFFF : g_input.Take<uint8_t>() % 70;
    const uint16_t group = g_input.Take<uint8_t>() % 10;
    switch (op % 20) {
      case 0: {
        // Plain readers: 64 entries for all axes.
        Guarded<double> d(64);
        Guarded<int32_t> i(64);
        Guarded<int16_t> s(64);
        ECAT_McGetAxisActualPos(0, axis, d.get());
        ECAT_McGetAxisState(0, axis, i.get());
        ECAT_McGetAxisDriveError(0, axis, s.get());
        ECAT_McGetAxisMotionState(0, axis, i.get());
        ECAT_McGetAxisHomeState(0, axis, s.get());
        d.Check();
        i.Check();
        s.Check();
        break;
      }
      case 1: {
        Guarded<int32_t> p(64), v(64);
        ECAT_McGetAxisActualPosVel(0, axis, p.get(), v.get());
        p.Check();
        v.Check();
        break;
      }
      case 2: {
        // _Ex readers: the mapped count for all axes.
        Guarded<double> d(axis == 0xFFFF ? n : 1);
        Guarded<int16_t> s(axis == 0xFFFF ? n : 1);
        Guarded<int32_t> i(axis == 0xFFFF ? n : 1);
        for (PlainReader r : {ECAT_McGetAxisActualPos_Ex, ECAT_McGetAxisCommandVel_Ex, ECAT_McGetAxisActualTorque_Ex,
                              ECAT_McGetAxisHomeOffset_zezaroz_Ex}) {
          r(0, axis, d.get());
        }
        ECAT_McGetAxisDriveError_Ex(0, axis, s.get());
        ECAT_McGetAxisDI_Ex(0, axis, i.get());
        d.Check();
        s.Check();
        i.Check();
        break;
      }
      case 3: {
        Guarded<double> d(1);
        Guarded<int32_t> i(1);
        ECAT_McGetAxisActualPos_Ex_D(0, axis, d.get());
        ECAT_McGetAxisMotionState_Ex(0, axis, i.get());
        d.Check();
        i.Check();
        break;
      }
      case 4: {
        Guarded<int32_t> p(axis == 0xFFFF ? 64 : 1), v(axis == 0xFFFF ? 64 : 1);
        ECAT_McGetAxisActualPosVel_Ex(0, axis, p.get(), v.get());
        p.Check();
        v.Check();
        break;
      }
      case 5: {
        Guarded<int32_t> a(axis == 0xFFFF ? n : 1), b(axis == 0xFFFF ? n : 1);
        ECAT_McGetMotionRecordValue_Ex(0, g_input.Take<int32_t>(), axis, a.get(), b.get());
        a.Check();
        b.Check();
        break;
      }
      case 6: {
        Guarded<int32_t> a(64), b(64);
        Guarded<uint16_t> c(1);
        ECAT_McGetMotionRecordValueEx_Ex(0, g_input.Take<int32_t>(), g_input.Take<uint16_t>(), axis, a.get(), b.get(),
                                         c.get());
        if (*c.get() > 64) __builtin_trap();
        a.Check();
        b.Check();
        c.Check();
        break;
      }
      case 7: {
        Guarded<int16_t> axes(64);
        Guarded<int32_t> states(64);
        Guarded<uint16_t> c(1);
        // A count the card answered is stored at most 64.
        if (ECAT_McGetGroupAxisState(0, group, axes.get(), states.get(), c.get()) == 0 &&
            (*c.get() > 64 || (group < 8 && rec.groupAxisCounts[group] > 64)))
          __builtin_trap();
        if (ECAT_McGetGroupAxisCnt_Ex(0, group) == 0 && group < 8 && rec.groupAxisCounts[group] > 64)
          __builtin_trap();
        axes.Check();
        states.Check();
        c.Check();
        break;
      }
      case 8: {
        Guarded<int16_t> axes(64), c(1);
        Guarded<int32_t> states(64);
        ECAT_McGetGroupAxisState_Ex(0, group, axes.get(), states.get(), c.get());
        axes.Check();
        states.Check();
        c.Check();
        break;
      }
      case 9: {
        const uint16_t entries = g_input.Take<uint8_t>();
        Guarded<double> d(entries);
        ECAT_McGetGroupAxesActualPos_Ex(0, group, d.get(), entries);
        ECAT_McGetGroupAxesCommandVel_Ex(0, group, d.get(), entries);
        d.Check();
        break;
      }
      case 10:
        ECAT_McGetAxisPos_Ex(0);
        ECAT_McEnable_Directly(0);
        ECAT_McEnable_Directly_Ex(0);
        break;
      case 11: {
        Guarded<float> a(axis == 0xFFFF ? 64 : 1), b(axis == 0xFFFF ? 64 : 1);
        ECAT_McGetMotionRecordValue(0, g_input.Take<uint32_t>(), axis, a.get(), b.get());
        a.Check();
        b.Check();
        break;
      }
      case 12: {
        Guarded<uint32_t> a(64), b(64);
        Guarded<uint16_t> c(1);
        ECAT_McGetMotionRecordValueEx(0, g_input.Take<uint32_t>(), g_input.Take<uint16_t>(), axis, a.get(), b.get(),
                                      c.get());
        if (*c.get() > 64) __builtin_trap();
        a.Check();
        b.Check();
        c.Check();
        break;
      }
      case 13: {
        // Group members: at most 64 however many the card counts.
        Guarded<uint16_t> axes(64), c(1);
        if (ECAT_McGetGroupAxisNo(0, group, axes.get(), c.get()) == 0 && *c.get() > 64) __builtin_trap();
        const uint16_t entries = g_input.Take<uint8_t>();
        Guarded<double> d(entries);
        ECAT_McGetGroupAxesActualPos(0, group, d.get(), entries);
        ECAT_McGetGroupAxesCommandVel(0, group, d.get(), entries);
        Guarded<double> lo(1), hi(1), lim(1);
        Guarded<int32_t> st(1);
        ECAT_McGetGroupCoordinateLimit_Ex(0, group, 1, c.get(), lo.get(), hi.get());
        ECAT_McGetGroupVelLimitValue(0, group, lim.get());
        ECAT_McGetGroupState(0, group, st.get());
        ECAT_McGetGroupLastError(0, group, st.get());
        axes.Check();
        c.Check();
        d.Check();
        lo.Check();
        hi.Check();
        lim.Check();
        st.Check();
        break;
      }
      case 14: {
        // Arcs solved from a current point of fuzz bytes: the caller's
        // points are rewritten in place, never beyond their three values.
        Guarded<double> border(3), end(3);
        for (int i = 0; i < 3; ++i) {
          border.get()[i] = g_input.Take<double>();
          end.get()[i] = g_input.Take<double>();
        }
        const uint8_t form = g_input.Take<uint8_t>();
        if (form & 1) {
          ECAT_McGroupMoveCircularRel_BP_EP(0, group, 1.0, form >> 1, border.get(), end.get());
        } else {
          ECAT_McGroupMove3DCircularAbs_BP_EP_Ex(0, group, 1.0, form >> 1, border.get(), end.get());
        }
        ECAT_McGroupMove3DCircularRel_CP_EP(0, group, 1.0, form, border.get(), end.get());
        border.Check();
        end.Check();
        break;
      }
      case 15: {
        Guarded<uint8_t> segment(512), type(1);
        Guarded<uint32_t> value(1);
        Guarded<double> first(3), second(5);
        Guarded<uint16_t> count(1);
        ECAT_McGetPathData(0, group, g_input.Take<uint16_t>(), value.get(), type.get(), segment.get(), first.get(),
                           second.get());
        ECAT_McGetPathDataSize(0, group, count.get());
        segment.Check();
        type.Check();
        value.Check();
        first.Check();
        second.Check();
        count.Check();
        break;
      }
      case 16: {
        // A firmware text without its zero within the caller's 255 bytes.
        Guarded<char> text(255);
        Guarded<uint16_t> textSize(1);
        if (ECAT_GetFirmwareVersion(0, text.get(), textSize.get()) == 0 && text.get()[254] != 0) __builtin_trap();
        Guarded<uint32_t> serial(2);
        ECAT_GetDeviceSerialNo(0, serial.get());
        Guarded<double> time(1);
        ECAT_GetProcessTime(0, time.get());
        Guarded<uint8_t> a(1), status(1);
        Guarded<uint16_t> d(1);
        ECAT_GetDeviceEmg(0, a.get(), a.get(), a.get(), d.get(), d.get(), a.get());
        ECAT_GetDeviceEmgStatus(0, status.get());
        for (auto* g : {&a, &status}) g->Check();
        text.Check();
        textSize.Check();
        serial.Check();
        time.Check();
        d.Check();
        break;
      }
      case 17: {
        // Stick readers: six values for all axes, one otherwise; the blob
        // at most as long as asked; the library's text always terminated.
        const size_t values = axis == 0xFFFF ? 6 : 1;
        Guarded<float> force(values);
        Guarded<uint16_t> trip(values), trim(1);
        ECAT_StGet_axis_force(0, axis, force.get());
        ECAT_StGet_axis_trip_state(0, axis, trip.get());
        ECAT_StGet_trim_state(0, trim.get());
        const uint16_t length = g_input.Take<uint16_t>() % 300;
        Guarded<uint8_t> blob(length);
        ECAT_StGet_axis_parameters(0, axis, blob.get(), length);
        Guarded<char> text(255);
        Guarded<uint16_t> textSize(1);
        if (ECAT_StGetWheelControlLibVersion(0, text.get(), textSize.get()) == 0 && text.get()[254] != 0)
          __builtin_trap();
        force.Check();
        trip.Check();
        trim.Check();
        blob.Check();
        text.Check();
        textSize.Check();
        break;
      }
      case 18: {
        // The library upload against any count the card claims it took:
        // it ends, and reads nothing past the caller's data.
        const uint32_t length = g_input.Take<uint8_t>() * 8u;
        std::vector<uint8_t> lib(length, 0x5A);
        ECAT_StUpdateWheelControlLib(0, g_input.Take<uint32_t>(), length ? lib.data() : nullptr, length,
                                     g_input.Take<uint8_t>());
        Guarded<double> pose(6), legs(6);
        for (int i = 0; i < 6; ++i) pose.get()[i] = g_input.Take<double>();
        ECAT_McStewartPlatformMoveAbs_PT(0, group, pose.get(), legs.get(), g_input.Take<double>());
        pose.Check();
        legs.Check();
        break;
      }
      default: {
        Guarded<uint8_t> buffer(512);
        Guarded<uint32_t> position(1), length(1);
        Guarded<uint8_t> state(1);
        *state.get() = g_input.Take<uint8_t>() & 1 ? 255 : 0;
        int32_t r = ECAT_DownloadMotionLog(0, position.get(), buffer.get(), length.get(), state.get());
        if (r == 0 && *state.get() != 255 && *length.get() > 512) __builtin_trap();
        uint16_t state16 = 0;
        uint32_t count = 0;
        ECAT_McGetMotionRecordState(0, &state16, &count);
        buffer.Check();
        position.Check();
        length.Check();
        state.Check();
        break;
      }
    }
  }
  return 0;
}
