// A block call's argument words as the kernel hands them to a handler: the
// number of words stands in the word before the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace blocktest {

class ArgList {
 public:
  ArgList() = default;
  ArgList& operator=(std::initializer_list<uint16_t> words) {
    words_.assign(1, static_cast<uint16_t>(words.size()));
    words_.insert(words_.end(), words.begin(), words.end());
    return *this;
  }
  void push_back(uint16_t w) {
    words_.push_back(w);
    words_[0] = static_cast<uint16_t>(size());
  }
  uint16_t& operator[](size_t i) { return words_[i + 1]; }
  uint16_t operator[](size_t i) const { return words_[i + 1]; }
  size_t size() const { return words_.size() - 1; }
  uint16_t* begin() { return words_.data() + 1; }
  uint16_t* end() { return words_.data() + words_.size(); }
  const uint16_t* data() const { return words_.data() + 1; }
  // The number of words the call says it has (a call may name fewer than
  // the block has pins; the words behind them are other code).
  void SetCount(uint16_t n) { words_[0] = n; }

 private:
  std::vector<uint16_t> words_{0};
};

}  // namespace blocktest
