// Substring search. The quick scan compares the pattern's first and last byte
// at 16 positions at once and verifies only where both agree, which skips most
// of a typical text. Verifying can be made costly by a periodic text ("aaaa"
// searched for "aaab"), so the scan keeps a budget and, once it is spent,
// finishes with Knuth-Morris-Pratt, which never looks at a byte twice. Either
// way a call costs O(bytes scanned + pattern length).
#include "text/text.h"

#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tirvokal::text {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t find_kmp(Finder& finder, std::string_view hay, std::size_t from) {
    if (finder.border.empty()) {
        finder.border = border_table(finder.pattern);
        check(finder);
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
    Finder finder{pattern, border_table(pattern)};
    check(finder);
    return finder;
}

void check([[maybe_unused]] const Finder& finder) {
#ifndef NDEBUG
    const std::vector<std::size_t>& border = finder.border;
    if (border.empty()) {
        return;
    }
    assert(border.size() == finder.pattern.size() + 1 && border[0] == 0);
    for (std::size_t k = 1; k < border.size(); ++k) {
        assert(border[k] < k && border[k] <= border[k - 1] + 1);
    }
#endif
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

StopScan scan_to_stop(std::string_view bytes, char stop_a, char stop_b, char watched) {
    const char* const data = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t last_watched = npos;
    std::size_t i = 0;
#if defined(__SSE2__)
    // 64 bytes a step. A step that holds a stop is left to the byte loop,
    // which settles the stop and the watched bytes in front of it.
    const __m128i a = _mm_set1_epi8(stop_a);
    const __m128i b = _mm_set1_epi8(stop_b);
    const __m128i w = _mm_set1_epi8(watched);
    const auto load = [data](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    };
    const auto stops = [&](__m128i v) { return _mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)); };
    const auto mask = [](__m128i v) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
    };
    for (; i + 64 <= n; i += 64) {
        const __m128i v0 = load(i);
        const __m128i v1 = load(i + 16);
        const __m128i v2 = load(i + 32);
        const __m128i v3 = load(i + 48);
        const __m128i any_stop =
            _mm_or_si128(_mm_or_si128(stops(v0), stops(v1)), _mm_or_si128(stops(v2), stops(v3)));
        if (_mm_movemask_epi8(any_stop) != 0) {
            break;
        }
        const __m128i w0 = _mm_cmpeq_epi8(v0, w);
        const __m128i w1 = _mm_cmpeq_epi8(v1, w);
        const __m128i w2 = _mm_cmpeq_epi8(v2, w);
        const __m128i w3 = _mm_cmpeq_epi8(v3, w);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(w0, w1), _mm_or_si128(w2, w3))) != 0) {
            const std::uint64_t hits = mask(w0) | mask(w1) << 16 | mask(w2) << 32 | mask(w3) << 48;
            last_watched = i + 63 - static_cast<std::size_t>(__builtin_clzll(hits));
        }
    }
#endif
    for (; i < n; ++i) {
        const char c = data[i];
        if (c == stop_a || c == stop_b) {
            return StopScan{i, last_watched};
        }
        if (c == watched) {
            last_watched = i;
        }
    }
    return StopScan{npos, last_watched};
}

} // namespace tirvokal::text
