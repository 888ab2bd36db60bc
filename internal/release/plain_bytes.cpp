#include "internal/release/plain_bytes.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace release {

std::size_t PlainBytes(const char* from, const char* end) {
  const char* p = from;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a byte ends the run if it is a quote, a backslash, or at most 0x1f
  // (unsigned: max(b, 0x1f) == 0x1f).
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
    if (const int mask = _mm_movemask_epi8(stop)) {
      return static_cast<std::size_t>(p - from) +
             static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
  }
#endif
  while (p != end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
  return static_cast<std::size_t>(p - from);
}

}  // namespace release
