// The network model of the virtual card and its test controls.
#include "slave_model.h"

#include <algorithm>
#include <cstring>

namespace cardsim::slaves {
namespace detail {

// The state comes back as a void pointer, and the cast is valid only because the factory under the
// key "slaves" makes a Model. Another type under that key would be misread here.
std::shared_ptr<Model> Model::Of(Card& card) {
  return std::static_pointer_cast<Model>(
      card.FamilyState("slaves", [] { return std::static_pointer_cast<void>(std::make_shared<Model>()); }));
}

// Null means the slave is not on the network. The pointer leads into the map, so use it only while
// the model's mutex is held: RemoveSlaves can destroy the slave once the lock is free.
Slave* Model::Find(uint16_t slave) {
  auto it = slaves.find(slave);
  return it == slaves.end() ? nullptr : &it->second;
}

// Block layout: kind at 0 (read only where kinded), flag at 2, offset at 4, length at 8, data from
// 12. A block out of range is refused before the store changes.
int32_t StoreUploadBlock(Model& m, CommandCall& call, bool kinded) {
  constexpr uint32_t kData = 12, kMaxBlock = 512;
  uint16_t kind = kinded ? Get<uint16_t>(call.params, 0) : 0;
  uint8_t flag = call.params[2];
  uint32_t offset = Get<uint32_t>(call.params, 4);
  uint32_t length = Get<uint32_t>(call.params, 8);
  // The offset is checked before it is subtracted, so the unsigned difference cannot wrap.
  if (length > kMaxBlock || offset > kUploadStoreBytes || length > kUploadStoreBytes - offset) return kBadRange;
  // An uploadTake of 0 sets no limit. With 100, a block of 512 bytes stores its first 100 and the
  // reply says 100.
  uint32_t taken = m.uploadTake ? std::min(length, m.uploadTake) : length;
  UploadStore& store = m.uploads[{call.code, kind}];
  // The store only grows: a gap before the offset is filled with zeros, and a block sent again
  // overwrites its bytes but keeps those behind it.
  if (store.bytes.size() < offset + taken) store.bytes.resize(offset + taken);
  if (taken) std::memcpy(store.bytes.data() + offset, call.params + kData, taken);
  store.lastFlag = flag;
  Put<uint32_t>(call.reply, 0, taken);
  call.replyBytes = 4;
  return 0;
}

// Each call hands out the next piece from the source's own position; the request carries no
// offset. A key with no source set gets an empty one, which answers size 0 or an empty last block.
int32_t ServeDownloadBlock(Model& m, CommandCall& call, bool kinded) {
  constexpr uint32_t kData = 12;
  uint16_t kind = kinded ? Get<uint16_t>(call.params, 0) : 0;
  DownloadSource& src = m.downloads[{call.code, kind}];
  uint32_t size = static_cast<uint32_t>(src.bytes.size());
  std::memset(call.reply, 0, 532);
  call.replyBytes = 532;
  // A size query leaves the position alone, so it does not disturb a running download.
  if (call.params[2] == 1) {
    Put<uint32_t>(call.reply, 8, size);
    return 0;
  }
  if (src.position > size) src.position = 0;
  uint32_t n = std::min(m.downloadBlock, size - src.position);
  if (n) std::memcpy(call.reply + kData, src.bytes.data() + src.position, n);
  src.position += n;
  // For 1000 bytes in blocks of 512, the first reply has 512 bytes, position 512 and flag 0; the
  // second has 488, position 1000 and flag 1. The position then returns to 0, so the next call
  // starts over.
  bool last = src.position >= size;
  call.reply[0] = last ? 1 : 0;
  Put<uint32_t>(call.reply, 4, src.position);
  Put<uint32_t>(call.reply, 8, n);
  // The reply stays at 532 bytes up to a block of 520 and grows beyond that; 1000 data bytes give
  // 1012.
  call.replyBytes = std::max<uint32_t>(call.replyBytes, kData + n);
  if (last) src.position = 0;
  return 0;
}

// Takes the model's mutex itself, so a caller that already holds it would deadlock.
std::vector<uint8_t> InputImage(Card& card) {
  std::vector<uint8_t> image(kInputImageBytes);
  auto m = Model::Of(card);
  std::lock_guard<std::mutex> lock(m->mutex);
  size_t at = 0;
  for (const auto& [number, slave] : m->slaves) {
    // Images are packed without gaps, so a slave's place depends on the slaves numbered below it.
    // The image that reaches the end is cut, and later ones add nothing.
    size_t n = std::min(slave.tx.size(), image.size() - at);
    std::copy(slave.tx.begin(), slave.tx.begin() + static_cast<std::ptrdiff_t>(n), image.begin() + static_cast<std::ptrdiff_t>(at));
    at += n;
  }
  return image;
}

}  // namespace detail

// ---- test controls ----

namespace {

using detail::Model;

using detail::WithModel;
using detail::WithSlave;

// Creates the object with value 0 when it is missing, so refusing or silencing an unknown object
// also makes ObjectValue find it.
detail::Object& ObjectOf(detail::Slave& s, uint16_t index, uint8_t subindex) {
  return s.objects[Model::ObjectKey(index, subindex)];
}

}  // namespace

void AddSlave(Card& card, uint16_t slave, const Identity& identity) {
  WithModel(card, [&](Model& m) {
    detail::Slave s;
    s.identity = identity;
    // The identity must be set first, because the profile objects are chosen by it.
    detail::AddProfileObjects(s);
    // Adding a number again replaces the whole slave, with its objects, images and counters.
    m.slaves[slave] = std::move(s);
  });
}

void RemoveSlaves(Card& card) {
  WithModel(card, [](Model& m) { m.slaves.clear(); });
}

void SetNetworkError(Card& card, bool on) {
  WithModel(card, [&](Model& m) { m.networkError = on; });
}

void SetObject(Card& card, uint16_t slave, uint16_t index, uint8_t subindex, uint32_t value) {
  // Replaces the whole object, which also lifts an earlier refusal or silence.
  WithSlave(card, slave, [&](detail::Slave& s) { ObjectOf(s, index, subindex) = detail::Object{value, 0, false}; });
}

void RefuseObject(Card& card, uint16_t slave, uint16_t index, uint8_t subindex, uint32_t abortCode) {
  WithSlave(card, slave, [&](detail::Slave& s) { ObjectOf(s, index, subindex).abort = abortCode; });
}

void SilenceObject(Card& card, uint16_t slave, uint16_t index, uint8_t subindex) {
  WithSlave(card, slave, [&](detail::Slave& s) { ObjectOf(s, index, subindex).silent = true; });
}

bool ObjectValue(Card& card, uint16_t slave, uint16_t index, uint8_t subindex, uint32_t* value) {
  bool found = false;
  WithSlave(card, slave, [&](detail::Slave& s) {
    auto it = s.objects.find(Model::ObjectKey(index, subindex));
    // Leaves *value untouched when the object is missing.
    if (it == s.objects.end()) return;
    found = true;
    if (value) *value = it->second.value;
  });
  return found;
}

void SetSdoBusy(Card& card, uint32_t requests) {
  WithModel(card, [&](Model& m) { m.sdoBusy = requests; });
}

void SetSdoRunning(Card& card, uint32_t queries) {
  WithModel(card, [&](Model& m) { m.sdoRunning = queries; });
}

void SetTxPdo(Card& card, uint16_t slave, uint32_t offset, const std::vector<uint8_t>& bytes) {
  WithSlave(card, slave, [&](detail::Slave& s) {
    // Bytes that do not fit whole are dropped, not cut; testing the offset first keeps the
    // subtraction from wrapping.
    if (offset > s.tx.size() || bytes.size() > s.tx.size() - offset) return;
    std::copy(bytes.begin(), bytes.end(), s.tx.begin() + offset);
  });
}

std::vector<uint8_t> RxPdo(Card& card, uint16_t slave) {
  std::vector<uint8_t> out;
  WithSlave(card, slave, [&](detail::Slave& s) { out = s.rx; });
  return out;
}

void SetPdoLayout(Card& card, uint16_t slave, bool tx, const std::vector<uint16_t>& bitOffsets, uint8_t count1,
                  uint8_t count2) {
  WithSlave(card, slave, [&](detail::Slave& s) { (tx ? s.txLayout : s.rxLayout) = {bitOffsets, count1, count2}; });
}

void SetRegisters(Card& card, uint16_t slave, uint16_t address, const std::vector<uint8_t>& bytes) {
  WithSlave(card, slave, [&](detail::Slave& s) {
    // Addresses wrap at 16 bits: two bytes written at 0xFFFF land at 0xFFFF and 0.
    for (size_t i = 0; i < bytes.size(); ++i) s.registers[static_cast<uint16_t>(address + i)] = bytes[i];
  });
}

std::vector<uint8_t> Registers(Card& card, uint16_t slave, uint16_t address, uint16_t length) {
  std::vector<uint8_t> out;
  WithSlave(card, slave, [&](detail::Slave& s) {
    for (uint16_t i = 0; i < length; ++i) {
      auto it = s.registers.find(static_cast<uint16_t>(address + i));
      // A register never written reads as 0 and is not created. An absent slave gives an empty
      // result instead.
      out.push_back(it == s.registers.end() ? 0 : it->second);
    }
  });
  return out;
}

void SetErrorCounters(Card& card, uint16_t slave, const std::vector<uint8_t>& eightBytes) {
  WithSlave(card, slave, [&](detail::Slave& s) {
    // Fewer than eight bytes leave the remaining counters at 0; extra bytes are ignored.
    std::memset(s.counters, 0, sizeof(s.counters));
    std::memcpy(s.counters, eightBytes.data(), std::min<size_t>(eightBytes.size(), sizeof(s.counters)));
  });
}

std::vector<uint8_t> Uploaded(Card& card, int32_t code, uint16_t kind) {
  std::vector<uint8_t> out;
  WithModel(card, [&](Model& m) {
    // Codes whose blocks carry no kind are stored under kind 0, so ask for them with 0.
    auto it = m.uploads.find({code, kind});
    if (it != m.uploads.end()) out = it->second.bytes;
  });
  return out;
}

uint8_t UploadLastFlag(Card& card, int32_t code, uint16_t kind) {
  uint8_t flag = 0;
  WithModel(card, [&](Model& m) {
    auto it = m.uploads.find({code, kind});
    if (it != m.uploads.end()) flag = it->second.lastFlag;
  });
  return flag;
}

void SetUploadTake(Card& card, uint32_t bytesPerBlock) {
  WithModel(card, [&](Model& m) { m.uploadTake = bytesPerBlock; });
}

void SetFoeResult(Card& card, int32_t result) {
  WithModel(card, [&](Model& m) { m.foeResult = result; });
}

void SetDownload(Card& card, int32_t code, uint16_t kind, const std::vector<uint8_t>& bytes) {
  WithModel(card, [&](Model& m) { m.downloads[{code, kind}] = detail::DownloadSource{bytes, 0}; });
}

void SetDownloadBlock(Card& card, uint32_t bytes) {
  // Leaves room in the reply for the 12 bytes ahead of the data.
  WithModel(card, [&](Model& m) { m.downloadBlock = std::min<uint32_t>(bytes, kMbDataBytes - 12); });
}

}  // namespace cardsim::slaves
