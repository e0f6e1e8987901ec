/*
 * Reads a long value through its source only on request, chunk by chunk or whole.
 */
#include "sdf/domain/lazy_lob.h"

#include "sdf/domain/stored_text.h"

namespace sdf::domain {

const Bytes& LobChunkIterator::operator*() {
  // A chunk is read on first dereference and kept until the next increment, so dereferencing twice
  // reads it once.
  if (!loaded_) {
    buffer_ = source_->read_chunk(index_);
    loaded_ = true;
  }
  return buffer_;
}

LobChunkIterator& LobChunkIterator::operator++() {
  ++index_;
  buffer_.clear();
  loaded_ = false;
  return *this;
}

Bytes LazyLob::read_bytes() const {
  Bytes out;
  out.reserve(source_->length());
  source_->append_all(out);
  return out;
}

std::string LazyLob::read_text() const {
  Bytes bytes = read_bytes();
  return decode_stored_text(ByteView(bytes), single_byte_text_);
}

}  // namespace sdf::domain

