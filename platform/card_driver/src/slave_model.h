// The EtherCAT network of one virtual card (see card_driver/slave_sim.h):
// slaves with their identity, object dictionary, process images, layout
// tables, registers and counters, and the stores of the chunked transfers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "card_driver/slave_sim.h"
#include "slave_io_model.h"
#include "card_driver/virtual_card.h"
#include "wire.h"

namespace cardsim::slaves::detail {

using cardsim::detail::Get;
using cardsim::detail::Put;

struct Object {
  uint32_t value = 0;
  uint32_t abort = 0;  // non-zero: the slave refuses with this code
  bool silent = false;
};

struct PdoLayout {
  std::vector<uint16_t> bitOffsets;
  uint8_t count1 = 0, count2 = 0;
};

// A non-blocking SDO transfer the slave keeps.
struct Pending {
  bool active = false;
  uint16_t index = 0;
  uint8_t subindex = 0;
  uint16_t size = 0;
  uint32_t data = 0;
  uint32_t runs = 0;  // state queries still answered "running"
};

struct Slave {
  Identity identity;
  std::map<uint32_t, Object> objects;  // index << 8 | subindex
  std::vector<uint8_t> rx = std::vector<uint8_t>(kPdoImageBytes);
  std::vector<uint8_t> tx = std::vector<uint8_t>(kPdoImageBytes);
  PdoLayout rxLayout, txLayout;
  std::map<uint16_t, uint8_t> registers;
  uint8_t counters[8] = {};
  Pending read, write;
  SlaveIo io;  // channels, numbering and state (slave_io_model.h)
};

struct UploadStore {
  std::vector<uint8_t> bytes;
  uint8_t lastFlag = 0;
};

struct DownloadSource {
  std::vector<uint8_t> bytes;
  uint32_t position = 0;
};

using StreamKey = std::pair<int32_t, uint16_t>;  // code, kind

class Model {
 public:
  static std::shared_ptr<Model> Of(Card& card);

  std::mutex mutex;  // everything below

  Slave* Find(uint16_t slave);
  static uint32_t ObjectKey(uint16_t index, uint8_t subindex) { return static_cast<uint32_t>(index) << 8 | subindex; }

  std::map<uint16_t, Slave> slaves;
  bool networkError = false;
  uint32_t sdoBusy = 0, sdoRunning = 0;
  std::map<StreamKey, UploadStore> uploads;
  uint32_t uploadTake = 0;
  int32_t foeResult = 0;
  int32_t foeState = 0;
  std::map<StreamKey, DownloadSource> downloads;
  uint32_t downloadBlock = 512;
  CardFacilities facilities;  // capture, filters, in-to-out copy, numbering (slave_io_model.h)
};

// A network command of the firmware: the card's network under its lock.
template <int32_t (*Body)(Model&, CommandCall&)>
int32_t NetworkCommand(CommandCall& call) {
  auto model = Model::Of(call.card);
  std::lock_guard<std::mutex> lock(model->mutex);
  return Body(*model, call);
}

// The same for a command on one slave (its number a u16 at +0): kNoSlave
// when the slave is not on the network.
template <int32_t (*Body)(Model&, Slave&, CommandCall&)>
int32_t SlaveCommand(CommandCall& call) {
  auto model = Model::Of(call.card);
  std::lock_guard<std::mutex> lock(model->mutex);
  Slave* s = model->Find(Get<uint16_t>(call.params, 0));
  return s ? Body(*model, *s, call) : kNoSlave;
}

// The test controls' access: `f` on the card's network (or on one slave,
// when it is on the network) under the network's lock.
template <class F>
void WithModel(Card& card, F f) {
  auto m = Model::Of(card);
  std::lock_guard<std::mutex> lock(m->mutex);
  f(*m);
}

template <class F>
void WithSlave(Card& card, uint16_t slave, F f) {
  WithModel(card, [&](Model& m) {
    if (Slave* s = m.Find(slave)) f(*s);
  });
}

// A write of `value` to a slave's object: a save to the settings store of
// the maker's modules (slave_save.cpp) may refuse it (kSdoRefused with *abort)
// or not answer it (kNoAnswer); else 0.
int32_t SettingsStoreWrite(Slave& s, uint16_t index, uint8_t subindex, uint32_t value, uint32_t* abort);

// The objects a new slave has because of its identity (slave_profiles.cpp).
void AddProfileObjects(Slave& s);

// Upload and download blocks of a transfer code, for every family that
// sends its images in the chunked forms: the kind of the block counts only
// where `kinded` is set.
int32_t StoreUploadBlock(Model& m, CommandCall& call, bool kinded);
// The card's input process image (kInputImageBytes): the slaves' TxPDO
// images in the order of their numbers.
std::vector<uint8_t> InputImage(Card& card);
int32_t ServeDownloadBlock(Model& m, CommandCall& call, bool kinded);

}  // namespace cardsim::slaves::detail
