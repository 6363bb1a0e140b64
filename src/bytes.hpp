// Little-endian reading and writing of fixed binary records. Every access is
// checked against the remaining length; a short record makes the reader or
// builder fail (sticky) instead of touching memory it does not own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane {

inline std::uint16_t loadLE16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint64_t loadLE64(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void storeLE16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void storeLE64(std::uint8_t* p, std::uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads fields in order from a byte record. Once a read would run past the
// end, ok() turns false and every further read yields zeros / nothing. A
// parser reads every field, then asks finished(): a short record and one
// with bytes left over both answer false, so that one test checks the
// record's length.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) noexcept : data_(data) {}

  std::uint16_t u16() noexcept {
    const std::uint8_t* p = advance(2);
    return p ? loadLE16(p) : 0;
  }

  std::uint64_t u64() noexcept {
    const std::uint8_t* p = advance(8);
    return p ? loadLE64(p) : 0;
  }

  // Copies out.size() bytes into out; on a short record out is zeroed.
  void copy(std::span<std::uint8_t> out) noexcept {
    const std::uint8_t* p = advance(out.size());
    if (p) {
      std::copy_n(p, out.size(), out.begin());
    } else {
      std::fill(out.begin(), out.end(), std::uint8_t{0});
    }
  }

  // Every read so far fitted.
  bool ok() const noexcept { return ok_; }
  // Every read fitted and no byte is left: the record had exactly the
  // length of the fields read.
  bool finished() const noexcept { return ok_ && pos_ == data_.size(); }

 private:
  const std::uint8_t* advance(std::size_t n) noexcept {
    if (!ok_ || n > data_.size() - pos_) {
      ok_ = false;
      return nullptr;
    }
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Writes fields in order into a caller-provided record. A field that does not
// fit is not written and ok() turns false.
class ByteBuilder {
 public:
  explicit ByteBuilder(std::span<std::uint8_t> out) noexcept : out_(out) {}

  ByteBuilder& u16(std::uint16_t v) noexcept {
    if (std::uint8_t* p = advance(2)) storeLE16(p, v);
    return *this;
  }

  ByteBuilder& u64(std::uint64_t v) noexcept {
    if (std::uint8_t* p = advance(8)) storeLE64(p, v);
    return *this;
  }

  ByteBuilder& bytes(std::span<const std::uint8_t> b) noexcept {
    if (std::uint8_t* p = advance(b.size())) std::copy(b.begin(), b.end(), p);
    return *this;
  }

  bool ok() const noexcept { return ok_; }
  std::size_t size() const noexcept { return pos_; }

 private:
  std::uint8_t* advance(std::size_t n) noexcept {
    if (!ok_ || n > out_.size() - pos_) {
      ok_ = false;
      return nullptr;
    }
    std::uint8_t* p = out_.data() + pos_;
    pos_ += n;
    return p;
  }

  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace quorvane
