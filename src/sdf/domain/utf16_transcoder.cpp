#include "sdf/domain/utf16_transcoder.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SDF_TRANSCODER_X86 1
#endif

// Most stored text is ASCII or Latin/Cyrillic/Greek, whose characters are one
// or two bytes in UTF-8: the vector loop converts eight such units at once and
// leaves anything else (three-byte characters, surrogates) to the one-unit
// loop, which defines the conversion.

namespace sdf::domain {
namespace {

// UTF-16LE unit i, read byte by byte (the input need not be aligned).
std::uint32_t unit_at(const std::uint8_t* in, std::size_t i) {
  return std::uint32_t{in[2 * i]} | std::uint32_t{in[2 * i + 1]} << 8;
}

// Writes cp as UTF-8 at `at`; returns the end. Room for four bytes is the caller's.
char* put_utf8(char* at, std::uint32_t cp) {
  if (cp < 0x80) {
    *at++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *at++ = static_cast<char>(0xC0 | (cp >> 6));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    *at++ = static_cast<char>(0xE0 | (cp >> 12));
    *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | (cp >> 18));
    *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return at;
}

// Converts the units from `i` up to at least `stop` (one past it when a pair
// straddles it); returns where it stopped. A high surrogate followed by a low
// one is a pair; any other surrogate is written as its own value.
std::size_t convert_units(const std::uint8_t* in, std::size_t i, std::size_t stop, std::size_t units,
                          char*& out) {
  char* at = out;
  while (i < stop) {
    const std::uint32_t unit = unit_at(in, i);
    ++i;
    if (unit >= 0xD800 && unit <= 0xDBFF && i < units) {
      const std::uint32_t low = unit_at(in, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        at = put_utf8(at, 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    at = put_utf8(at, unit);
  }
  out = at;
  return i;
}

#ifdef SDF_TRANSCODER_X86

// For eight units of which those in `ascii` (bit k: unit k) are ASCII, the
// byte shuffle that keeps both bytes of each two-byte unit and the first of
// each ASCII one, in order; unused places select nothing (0x80).
struct TwoByteShuffles {
  std::array<std::array<std::uint8_t, 16>, 256> order{};
  std::array<std::uint8_t, 256> length{};
};

constexpr TwoByteShuffles make_two_byte_shuffles() {
  TwoByteShuffles table;
  for (unsigned ascii = 0; ascii < 256; ++ascii) {
    std::size_t n = 0;
    for (unsigned k = 0; k < 8; ++k) {
      table.order[ascii][n++] = static_cast<std::uint8_t>(2 * k);
      if (((ascii >> k) & 1) == 0) table.order[ascii][n++] = static_cast<std::uint8_t>(2 * k + 1);
    }
    table.length[ascii] = static_cast<std::uint8_t>(n);
    for (; n < 16; ++n) table.order[ascii][n] = 0x80;
  }
  return table;
}

constexpr TwoByteShuffles kTwoByteShuffles = make_two_byte_shuffles();

__attribute__((target("ssse3"))) std::size_t utf16le_to_utf8_ssse3(const std::uint8_t* in, std::size_t units,
                                                                   char* out) {
  char* const start = out;
  const __m128i not_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i not_two_byte = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i lead = _mm_set1_epi16(0xC0);
  const __m128i six_bits = _mm_set1_epi16(0x3F);
  const __m128i trail = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  while (i + 8 <= units) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, not_ascii), zero);
    if (_mm_movemask_epi8(ascii) == 0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
      out += 8;
      i += 8;
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, not_two_byte), zero)) == 0xFFFF) {
      // Each unit as the two bytes [0xC0 | u >> 6, 0x80 | u & 0x3F], an ASCII one as [u, 0].
      const __m128i first = _mm_or_si128(_mm_srli_epi16(v, 6), lead);
      const __m128i second = _mm_slli_epi16(_mm_and_si128(v, six_bits), 8);
      const __m128i pairs = _mm_or_si128(_mm_or_si128(first, second), trail);
      const __m128i mixed = _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, pairs));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, zero)));
      const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTwoByteShuffles.order[mask].data()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(mixed, order));
      out += kTwoByteShuffles.length[mask];
      i += 8;
      continue;
    }
    i = convert_units(in, i, i + 8, units, out);
  }
  convert_units(in, i, units, units, out);
  return static_cast<std::size_t>(out - start);
}

#endif

std::size_t utf16le_to_utf8_scalar(const std::uint8_t* in, std::size_t units, char* out) {
  char* const start = out;
  convert_units(in, 0, units, units, out);
  return static_cast<std::size_t>(out - start);
}

}  // namespace

std::size_t utf16le_to_utf8(const std::uint8_t* in, std::size_t units, char* out) {
#ifdef SDF_TRANSCODER_X86
  static const bool vector = __builtin_cpu_supports("ssse3") != 0;
  if (vector) return utf16le_to_utf8_ssse3(in, units, out);
#endif
  return utf16le_to_utf8_scalar(in, units, out);
}

std::size_t latin1_to_utf8(const std::uint8_t* in, std::size_t count, char* out) {
  char* const start = out;
  std::size_t i = 0;
#ifdef SDF_TRANSCODER_X86
  while (i + 16 <= count) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(v) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      out += 16;
      i += 16;
      continue;
    }
    for (const std::size_t stop = i + 16; i < stop; ++i) out = put_utf8(out, in[i]);
  }
#endif
  for (; i < count; ++i) out = put_utf8(out, in[i]);
  return static_cast<std::size_t>(out - start);
}

}  // namespace sdf::domain
