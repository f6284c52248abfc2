// Access through references: table 26 holds VM addresses of variables and
// of members of the structured-data area. Every address is resolved against
// the task's memory where it is used; a write must land inside a table that
// holds values (see RefTarget).
#include <cstdint>
#include <cstring>

#include "interp_data.h"
#include "z8/wstring.h"

namespace z8vm {

namespace {

// Tables that a write of a value through a reference may change. The
// STRING store is not one of them: its records are written only as STRINGs,
// which leave each record's maximum length alone.
constexpr unsigned kWritable[] = {Z8T_VAR8,  Z8T_VAR16,      Z8T_VAR32,         Z8T_VAR64,     Z8T_TIME,
                                  Z8T_CLASS_DATA, Z8T_INSTANCE_DATA, Z8T_RECORDS12, Z8T_STRUCT, Z8T_WSTRING_IDS};

// The whole range has to fit in one table; a range that starts in one and ends in the next is
// refused even if both may be written. Addresses outside the database region fail at once.
bool InsideValueTable(const Z8STR_DBTABLE* db, uint32_t addr, uint64_t bytes) {
  if (z8_addr_region(addr) != Z8_REGION_DB) return false;
  uint64_t off = z8_addr_offset(addr);
  for (unsigned t : kWritable) {
    const Z8STR_DBTABLE& d = db[t];
    // A table that is absent or placed in another region cannot hold the address, and its offset
    // would not be comparable.
    if (d.data == 0 || z8_addr_region(d.data) != Z8_REGION_DB) continue;
    uint64_t start = z8_addr_offset(d.data);
    // `off >= start` comes first so that the subtraction cannot wrap. For a table of 400 bytes at
    // 1000, 4 bytes at 1396 fit (396 + 4 = 400), while 4 bytes at 1398 do not.
    if (off >= start && off - start + bytes <= z8_table_bytes(&d)) return true;
  }
  return false;
}

// Does no bound test: `x` must be an operand passed by the code check or a result of
// ReferenceIndex.
inline uint32_t RefAddr(const VmRun& r, uint32_t x) { return z8_rd32(r.references + 4u * x); }

uint8_t* TargetAt(const Z8STR_DBTABLE* db, uint32_t addr, uint32_t bytes, bool write) {
  auto* p = static_cast<uint8_t*>(z8_resolve_n(db, addr, bytes));
  // Reads may go wherever the address resolves; writes must also pass the table test, which keeps
  // them off, for example, the program and lock tables.
  if (p && write && !InsideValueTable(db, addr, bytes)) return nullptr;
  return p;
}

Z8String* StringTargetAt(const Z8STR_DBTABLE* db, uint32_t addr, bool write) {
  // A record of the STRING store keeps to the store and to its own maximum.
  if (VmInStringStore(db, addr)) return VmStringRecordAt(db, addr);
  // Outside the store the size is known only from the record's first byte, so the head is tested
  // before it is read, and the full record afterwards with the same `write` rule.
  const uint8_t* head = TargetAt(db, addr, 2, write);
  if (!head) return nullptr;
  return reinterpret_cast<Z8String*>(TargetAt(db, addr, Z8_STRING_SIZE(head[0]), write));
}

}  // namespace

// Unlike STRING array elements, the index is signed and never wraps: with x = 5, a value of -2
// gives reference 3, and -6 gives -1, which is refused. `e` is set only on success.
bool ReferenceIndex(const VmRun& r, uint16_t x, uint16_t iv, uint32_t* e) {
  int64_t k = static_cast<int32_t>(Ld<uint32_t>(r.area[A32], iv));
  int64_t v = static_cast<int64_t>(x) + k;
  // Without a reference table the capacity counts as 0, so every index fails and RefAddr is not
  // reached.
  uint32_t cap = r.references ? TableCap(r, Z8T_REFERENCES) : 0;
  if (v < 0 || v >= static_cast<int64_t>(cap)) return false;
  *e = static_cast<uint32_t>(v);
  return true;
}

// Looks the address up anew at each use, so a reference that was changed in between is followed to
// its new target.
uint8_t* RefTarget(const VmRun& r, uint32_t x, uint32_t bytes, bool write) {
  return TargetAt(r.db, RefAddr(r, x), bytes, write);
}

Z8String* RefString(const VmRun& r, uint32_t x, bool write) { return StringTargetAt(r.db, RefAddr(r, x), write); }

namespace {

// ---- Loads and stores (r, d) and (r, s) ---------------------------------------------

template <typename T>
inline bool LoadAt(VmRun& r, uint32_t x, uint8_t* area, uint16_t d) {
  // The full width of T is tested, not just the first byte. The value then goes through memcpy
  // because a reference may hold an address that is not aligned for T.
  const uint8_t* p = RefTarget(r, x, sizeof(T), false);
  if (!p) return false;
  T v;
  std::memcpy(&v, p, sizeof(T));
  St<T>(area, d, v);
  return true;
}

// False means that nothing was written; the caller turns it into the range error.
template <typename T>
inline bool StoreAt(VmRun& r, uint32_t x, T v) {
  uint8_t* p = RefTarget(r, x, sizeof(T), true);
  if (!p) return false;
  std::memcpy(p, &v, sizeof(T));
  return true;
}

// The reference is the first operand and the variable the second, so here, unlike in the moves,
// the destination comes last. The error names the reference.
template <typename T, unsigned A>
const uint8_t* Load(VmRun& r, const uint8_t* pc) {
  if (!LoadAt<T>(r, W(pc, 0), r.area[A], W(pc, 1))) return RangeFail(r, pc, W(pc, 0));
  return pc + 4;
}

const uint8_t* LoadString(VmRun& r, const uint8_t* pc) {
  const Z8String* src = RefString(r, W(pc, 0), false);
  if (!src) return RangeFail(r, pc, W(pc, 0));
  StrAssignRecord(VmStringAt(r.db, W(pc, 1)), src);
  return pc + 4;
}

template <typename T, unsigned A>
const uint8_t* Store(VmRun& r, const uint8_t* pc) {
  if (!StoreAt<T>(r, W(pc, 0), Ld<T>(r.area[A], W(pc, 1)))) return RangeFail(r, pc, W(pc, 0));
  return pc + 4;
}

// The target is resolved with `write` set, so a record outside the STRING store must lie wholly
// inside a table that may be written.
const uint8_t* StoreString(VmRun& r, const uint8_t* pc) {
  Z8String* dst = RefString(r, W(pc, 0), true);
  if (!dst) return RangeFail(r, pc, W(pc, 0));
  StrAssignRecord(dst, VmStringAt(r.db, W(pc, 1)));
  return pc + 4;
}

// ---- Constants (r, k ...) -----------------------------------------------------------------

template <typename T, unsigned K>
const uint8_t* StoreConst(VmRun& r, const uint8_t* pc) {
  // The constant's words start behind the reference word, which is why the step is 2 + 2 * K.
  if (!StoreAt<T>(r, W(pc, 0), Imm<T, K>(pc + 2))) return RangeFail(r, pc, W(pc, 0));
  return pc + 2 + 2 * K;
}

const uint8_t* StoreConstString(VmRun& r, const uint8_t* pc) {
  Z8String* dst = RefString(r, W(pc, 0), true);
  if (!dst) return RangeFail(r, pc, W(pc, 0));
  // The pointer is to the length word, as in ConstString; the n units behind it make the step
  // depend on n.
  StrAssignWideConst(dst, reinterpret_cast<const uint16_t*>(pc + 2));
  return pc + 4 + 2u * W(pc, 1);
}

// ---- Write protection -----------------------------------------------------------------------

const uint8_t* Protect(VmRun& r, const uint8_t* pc) {
  // The protection is one bit of the lock byte with the reference's number. That byte also carries
  // the locks of variables with the same number, so the other bits must be kept.
  r.locks[W(pc, 0)] |= Z8LOCK_REF_PROTECT;
  return pc + 2;
}

const uint8_t* Unprotect(VmRun& r, const uint8_t* pc) {
  // Clears this bit alone; a plain assignment of 0 would also release the variable locks in the
  // byte.
  r.locks[W(pc, 0)] &= static_cast<uint8_t>(~Z8LOCK_REF_PROTECT);
  return pc + 2;
}

// ---- Elements: reference r + value of i -------------------------------------------------------

template <typename T, unsigned A>
const uint8_t* ElementLoad(VmRun& r, const uint8_t* pc) {
  // The operands are r, d, i, so the index is the third. Two errors are told apart by the number
  // they report: a bad index names the index variable, a bad target names the element reference
  // found.
  uint32_t x;
  if (!ReferenceIndex(r, W(pc, 0), W(pc, 2), &x)) return RangeFail(r, pc, W(pc, 2));
  if (!LoadAt<T>(r, x, r.area[A], W(pc, 1))) return RangeFail(r, pc, static_cast<uint16_t>(x));
  return pc + 6;
}

const uint8_t* ElementLoadString(VmRun& r, const uint8_t* pc) {
  uint32_t x;
  if (!ReferenceIndex(r, W(pc, 0), W(pc, 2), &x)) return RangeFail(r, pc, W(pc, 2));
  const Z8String* src = RefString(r, x, false);
  if (!src) return RangeFail(r, pc, static_cast<uint16_t>(x));
  StrAssignRecord(VmStringAt(r.db, W(pc, 1)), src);
  return pc + 6;
}

template <typename T, unsigned A, bool Protected>
const uint8_t* ElementStore(VmRun& r, const uint8_t* pc) {
  uint32_t x;
  if (!ReferenceIndex(r, W(pc, 0), W(pc, 2), &x)) return RangeFail(r, pc, W(pc, 2));
  // Protection is that of the element reached, not of the first reference r. It is tested after
  // the range test, which makes `x` valid, and before the target is resolved, so a protected
  // element with a bad address is skipped without an error.
  if (Protected && (LockByte(r, x) & Z8LOCK_REF_PROTECT)) return pc + 6;
  if (!StoreAt<T>(r, x, Ld<T>(r.area[A], W(pc, 1)))) return RangeFail(r, pc, static_cast<uint16_t>(x));
  return pc + 6;
}

template <bool Protected>
const uint8_t* ElementStoreString(VmRun& r, const uint8_t* pc) {
  uint32_t x;
  if (!ReferenceIndex(r, W(pc, 0), W(pc, 2), &x)) return RangeFail(r, pc, W(pc, 2));
  // As in ElementStore, a protected reference ends the instruction before its address is looked
  // at.
  if (Protected && (LockByte(r, x) & Z8LOCK_REF_PROTECT)) return pc + 6;
  Z8String* dst = RefString(r, x, true);
  if (!dst) return RangeFail(r, pc, static_cast<uint16_t>(x));
  StrAssignRecord(dst, VmStringAt(r.db, W(pc, 1)));
  return pc + 6;
}

// ---- Table rows ----------------------------------------------------------------------------------

constexpr uint8_t L8 = Z8LOCK_8, L16 = Z8LOCK_16, L32 = Z8LOCK_32, L64 = Z8LOCK_64, LT = Z8LOCK_TIME,
                  LS = Z8LOCK_STRING, LP = Z8LOCK_REF_PROTECT;

// The last two arguments of LockAt are the operand word whose lock is tested and the number of
// words to skip. For "rLb" they are 1 and 2: the destination d is tested, and a locked one steps
// over both words. The L in the shape stands before the same operand, so that the code check
// bounds it by the lock table too.
constexpr OpRow kRows[] = {
    // Loads (r, d); the lock-checked forms test d.
    {424, "rb", &Load<uint8_t, A8>, 0},
    {425, "rh", &Load<uint16_t, A16>, 0},
    {426, "rd", &Load<uint32_t, A32>, 0},
    {427, "rq", &Load<uint64_t, A64>, 0},
    {428, "rt", &Load<uint32_t, ATIME>, 0},
    {429, "rs", &LoadString, 0},
    {442, "rLb", &LockAt<&Load<uint8_t, A8>, L8, 1, 2>, 0},
    {443, "rLh", &LockAt<&Load<uint16_t, A16>, L16, 1, 2>, 0},
    {444, "rLd", &LockAt<&Load<uint32_t, A32>, L32, 1, 2>, 0},
    {445, "rLq", &LockAt<&Load<uint64_t, A64>, L64, 1, 2>, 0},
    {446, "rLt", &LockAt<&Load<uint32_t, ATIME>, LT, 1, 2>, 0},
    {447, "rLs", &LockAt<&LoadString, LS, 1, 2>, 0},
    // Stores (r, s); the protected forms test r's write protection.
    {430, "rb", &Store<uint8_t, A8>, 0},
    {431, "rh", &Store<uint16_t, A16>, 0},
    {432, "rd", &Store<uint32_t, A32>, 0},
    {433, "rq", &Store<uint64_t, A64>, 0},
    {434, "rt", &Store<uint32_t, ATIME>, 0},
    {435, "rs", &StoreString, 0},
    {448, "Lrb", &LockAt<&Store<uint8_t, A8>, LP, 0, 2>, 0},
    {449, "Lrh", &LockAt<&Store<uint16_t, A16>, LP, 0, 2>, 0},
    {450, "Lrd", &LockAt<&Store<uint32_t, A32>, LP, 0, 2>, 0},
    {451, "Lrq", &LockAt<&Store<uint64_t, A64>, LP, 0, 2>, 0},
    {452, "Lrt", &LockAt<&Store<uint32_t, ATIME>, LP, 0, 2>, 0},
    {453, "Lrs", &LockAt<&StoreString, LP, 0, 2>, 0},
    // Constants.
    {436, "rk", &StoreConst<uint8_t, 1>, 0},
    {437, "rk", &StoreConst<uint16_t, 1>, 0},
    {438, "rK", &StoreConst<uint32_t, 2>, 0},
    {440, "rK", &StoreConst<uint32_t, 2>, 0},
    {439, "rQ", &StoreConst<uint64_t, 4>, 0},
    {441, "rnk", &StoreConstString, 0},
    // Write protection.
    {454, "Lr", &Protect, 0},
    {455, "Lr", &Unprotect, 0},
    // Element loads (r, d, i); the lock-checked forms test d.
    {456, "rbd", &ElementLoad<uint8_t, A8>, 0},
    {457, "rhd", &ElementLoad<uint16_t, A16>, 0},
    {458, "rdd", &ElementLoad<uint32_t, A32>, 0},
    {459, "rqd", &ElementLoad<uint64_t, A64>, 0},
    {460, "rtd", &ElementLoad<uint32_t, ATIME>, 0},
    {461, "rsd", &ElementLoadString, 0},
    {468, "rLbd", &LockAt<&ElementLoad<uint8_t, A8>, L8, 1, 3>, 0},
    {469, "rLhd", &LockAt<&ElementLoad<uint16_t, A16>, L16, 1, 3>, 0},
    {470, "rLdd", &LockAt<&ElementLoad<uint32_t, A32>, L32, 1, 3>, 0},
    {471, "rLqd", &LockAt<&ElementLoad<uint64_t, A64>, L64, 1, 3>, 0},
    {472, "rLtd", &LockAt<&ElementLoad<uint32_t, ATIME>, LT, 1, 3>, 0},
    {473, "rLsd", &LockAt<&ElementLoadString, LS, 1, 3>, 0},
    // Element stores (r, s, i); the protected forms test the element reference.
    {462, "rbd", &ElementStore<uint8_t, A8, false>, 0},
    {463, "rhd", &ElementStore<uint16_t, A16, false>, 0},
    {464, "rdd", &ElementStore<uint32_t, A32, false>, 0},
    {465, "rqd", &ElementStore<uint64_t, A64, false>, 0},
    {466, "rtd", &ElementStore<uint32_t, ATIME, false>, 0},
    {467, "rsd", &ElementStoreString<false>, 0},
    {474, "rbd", &ElementStore<uint8_t, A8, true>, 0},
    {475, "rhd", &ElementStore<uint16_t, A16, true>, 0},
    {476, "rdd", &ElementStore<uint32_t, A32, true>, 0},
    {477, "rqd", &ElementStore<uint64_t, A64, true>, 0},
    {478, "rtd", &ElementStore<uint32_t, ATIME, true>, 0},
    {479, "rsd", &ElementStoreString<true>, 0},
};

// Handlers of this family stay calls of their own (see Threaded).
constexpr auto kThreaded = ThreadedRows<kRows, false>(std::make_index_sequence<std::size(kRows)>());

}  // namespace

// `extern` gives the constant external linkage, which the opcode table needs to read it.
extern const OpRowList kRefOps = {kRows, std::size(kRows), kThreaded.data()};

}  // namespace z8vm

namespace {

// The VM address that reference `index` holds; 0 without one.
uint32_t ReferenceAt(const Z8STR_DBTABLE* db, uint32_t index) {
  // Four bytes are read below, so a table with smaller elements counts as holding no reference.
  if (!db || db[Z8T_REFERENCES].elementSize < 4) return 0;
  const void* ref = z8_element(db, Z8T_REFERENCES, index);
  return ref ? z8_rd32(ref) : 0;
}

}  // namespace

// For callers without a VmRun. Null covers an absent table, an index outside it, an address of 0
// and a target refused by TargetAt; the caller cannot tell these apart, and no error is queued
// here.
void* VmReferenceTarget(const Z8STR_DBTABLE* db, uint32_t index, uint32_t bytes, bool write) {
  uint32_t addr = ReferenceAt(db, index);
  return addr ? z8vm::TargetAt(db, addr, bytes, write) : nullptr;
}

// The string counterpart, with the same meaning of null; the record's own size is tested, so no
// byte count is passed.
Z8String* VmReferenceString(const Z8STR_DBTABLE* db, uint32_t index, bool write) {
  uint32_t addr = ReferenceAt(db, index);
  return addr ? z8vm::StringTargetAt(db, addr, write) : nullptr;
}
