#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "sdf/domain/byte_view.h"
#include "sdf/domain/i_lazy_lob_source.h"

namespace sdf::domain {

// Forward range over a long value's chunks, read one at a time on dereference.
class LobChunkIterator {
 public:
  LobChunkIterator(std::shared_ptr<const ILazyLobSource> source, std::uint64_t index)
      : source_(std::move(source)), index_(index) {}

  const Bytes& operator*();
  LobChunkIterator& operator++();
  bool operator==(const LobChunkIterator& other) const { return index_ == other.index_; }
  bool operator!=(const LobChunkIterator& other) const { return index_ != other.index_; }

 private:
  std::shared_ptr<const ILazyLobSource> source_;
  std::uint64_t index_;
  Bytes buffer_;
  bool loaded_ = false;
};

class LobChunkRange {
 public:
  LobChunkRange(std::shared_ptr<const ILazyLobSource> source, std::uint64_t count)
      : source_(std::move(source)), count_(count) {}
  LobChunkIterator begin() const { return LobChunkIterator(source_, 0); }
  LobChunkIterator end() const { return LobChunkIterator(source_, count_); }

 private:
  std::shared_ptr<const ILazyLobSource> source_;
  std::uint64_t count_;
};

// A long value (NText or Image) that reads its bytes only when asked, every
// time it is asked. Copies share the source.
class LazyLob {
 public:
  LazyLob(std::shared_ptr<const ILazyLobSource> source, bool is_text, bool single_byte_text)
      : source_(std::move(source)), is_text_(is_text), single_byte_text_(single_byte_text) {}

  bool is_text() const { return is_text_; }
  bool single_byte_text() const { return single_byte_text_; }
  std::uint64_t length() const { return source_->length(); }
  std::shared_ptr<const ILazyLobSource> source() const { return source_; }
  Bytes read_bytes() const;
  // The value's bytes copied into `out`, at most `capacity` (length() of them
  // fill it); returns how many were copied.
  std::uint64_t read_into(std::uint8_t* out, std::uint64_t capacity) const { return source_->read_into(out, capacity); }
  std::string read_text() const;
  LobChunkRange chunks() const { return LobChunkRange(source_, source_->chunk_count()); }

 private:
  std::shared_ptr<const ILazyLobSource> source_;
  bool is_text_;
  bool single_byte_text_;
};

}  // namespace sdf::domain
