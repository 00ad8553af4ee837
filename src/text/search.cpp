// Substring search. The quick scan compares the pattern's first and last byte
// at 16 positions at once and verifies only where both agree, which skips most
// of a typical text. Verifying can be made costly by a periodic text ("aaaa"
// searched for "aaab"), so the scan keeps a budget and, once it is spent,
// finishes with Knuth-Morris-Pratt, which never looks at a byte twice. Either
// way a call costs O(bytes scanned + pattern length).
#include "text/text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t find_kmp(Finder& finder, std::string_view hay, std::size_t from) {
    if (finder.border.empty()) {
        finder.border = border_table(finder.pattern);
    }
    const std::string_view p = finder.pattern;
    const std::size_t m = p.size();
    std::size_t k = 0;
    for (std::size_t i = from; i < hay.size(); ++i) {
        while (k > 0 && hay[i] != p[k]) {
            k = finder.border[k];
        }
        if (hay[i] == p[k]) {
            ++k;
        }
        if (k == m) {
            return i + 1 - m;
        }
    }
    return npos;
}

// Verification may cost this many bytes per byte scanned (plus a constant)
// before the scan gives way to KMP.
constexpr std::size_t verify_budget_factor = 4;
constexpr std::size_t verify_budget_slack = 1024;

} // namespace

std::vector<std::size_t> border_table(std::string_view pattern) {
    std::vector<std::size_t> border(pattern.size() + 1, 0);
    std::size_t k = 0;
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        while (k > 0 && pattern[i] != pattern[k]) {
            k = border[k];
        }
        if (pattern[i] == pattern[k]) {
            ++k;
        }
        border[i + 1] = k;
    }
    return border;
}

Finder make_finder(std::string_view pattern) {
    return Finder{pattern, {}};
}

Finder make_ready_finder(std::string_view pattern) {
    return Finder{pattern, border_table(pattern)};
}

std::size_t find_in(Finder& finder, std::string_view hay, std::size_t from) {
    const std::string_view p = finder.pattern;
    const std::size_t m = p.size();
    const std::size_t n = hay.size();
    if (m == 0 || from > n || n - from < m) {
        return npos;
    }
    const char* const h = hay.data();
    if (m == 1) {
        const void* hit = std::memchr(h + from, p[0], n - from);
        return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - h);
    }
    const std::size_t last_start = n - m; // the last offset where the pattern fits
    std::size_t verified = 0;
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i first_byte = _mm_set1_epi8(p[0]);
    const __m128i last_byte = _mm_set1_epi8(p[m - 1]);
    while (i + 15 <= last_start) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first_byte), _mm_cmpeq_epi8(b, last_byte))));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(h + at + 1, p.data() + 1, m - 2) == 0) {
                return at;
            }
            verified += m;
            mask &= mask - 1;
        }
        i += 16;
        if (verified > verify_budget_factor * (i - from) + verify_budget_slack) {
            return find_kmp(finder, hay, i);
        }
    }
#endif
    while (i <= last_start) {
        const void* hit = std::memchr(h + i, p[0], last_start - i + 1);
        if (hit == nullptr) {
            return npos;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - h);
        if (h[i + m - 1] == p[m - 1] && std::memcmp(h + i + 1, p.data() + 1, m - 2) == 0) {
            return i;
        }
        verified += m;
        ++i;
        if (verified > verify_budget_factor * (i - from) + verify_budget_slack) {
            return find_kmp(finder, hay, i);
        }
    }
    return npos;
}

std::size_t last_byte(std::string_view haystack, char wanted) {
#if defined(__GLIBC__)
    const void* hit = ::memrchr(haystack.data(), wanted, haystack.size());
    return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
#else
    return haystack.rfind(wanted);
#endif
}

} // namespace text
