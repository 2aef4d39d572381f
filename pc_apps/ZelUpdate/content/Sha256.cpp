/*
 * Computes SHA-256 incrementally. Add gathers bytes into a 64-byte pending block and hands each
 * full block to Block, which folds it into the eight-word m_state. Finish pads the message through
 * Add itself, then writes the state out as the digest. Calls must come in order: any number of
 * Adds, then one Finish. Of does all three for one buffer, and Hex formats a digest as text.
 */
#include "content/Sha256.h"

#include <algorithm>

namespace zel {

namespace {

// The 64 per-round constants, read by index in Block's round loop, one per round.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Sha256::Block(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> w{};
    // Reads the block as sixteen big-endian words: bytes 00 01 02 03 become 0x00010203.
    for (std::size_t t = 0; t < 16; ++t)
        w[t] = std::uint32_t{block[4 * t]} << 24 | std::uint32_t{block[4 * t + 1]} << 16 |
               std::uint32_t{block[4 * t + 2]} << 8 | std::uint32_t{block[4 * t + 3]};
    // Expands the sixteen words to 64. Each new word mixes the words 2, 7, 15 and 16 places back,
    // so the block must be fully loaded first.
    for (std::size_t t = 16; t < 64; ++t) {
        const std::uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // Works on a copy so that m_state still holds the pre-block values needed for the feed-forward
    // at the end.
    auto [a, b, c, d, e, f, g, h] = m_state;
    for (std::size_t t = 0; t < 64; ++t) {
        const std::uint32_t t1 =
            h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[t] + w[t];
        const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> worked = {a, b, c, d, e, f, g, h};
    // Adds the round results to the state as it was before the block; wraps mod 2^32.
    for (std::size_t i = 0; i < m_state.size(); ++i) m_state[i] += worked[i];
}

void Sha256::Add(std::span<const std::uint8_t> bytes) {
    // Counts every byte passed in, including Finish's own padding; Finish captures the message
    // length before that.
    m_length += bytes.size();
    // Tops up a partly filled block first, so blocks stay aligned to the message start.
    if (m_pendingSize > 0) {
        const std::size_t taken = std::min(bytes.size(), m_pending.size() - m_pendingSize);
        std::copy_n(bytes.begin(), taken, m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingSize));
        m_pendingSize += taken;
        bytes = bytes.subspan(taken);
        // Still short of 64 bytes: all input went to pending and there is nothing left to hash.
        if (m_pendingSize < m_pending.size()) return;
        Block(m_pending.data());
        m_pendingSize = 0;
    }
    // Full blocks are hashed straight from the caller's bytes, with no copy.
    for (; bytes.size() >= m_pending.size(); bytes = bytes.subspan(m_pending.size())) Block(bytes.data());
    // Keeps the tail, fewer than 64 bytes, for the next call or for Finish.
    std::copy(bytes.begin(), bytes.end(), m_pending.begin());
    m_pendingSize = bytes.size();
}

void Sha256::Add(std::string_view bytes) {
    Add(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256::Digest Sha256::Finish() {
    // Taken before the padding goes through Add, which raises m_length.
    const std::uint64_t bits = m_length * 8;
    // A 1 bit, zeros up to 8 bytes short of a block's end, then the length in bits, big-endian.
    std::array<std::uint8_t, 72> padding{};
    padding[0] = 0x80;
    // Makes pending plus padding end on a block boundary. Pending 10 gives 46 zeros: 10 + 46 + 8 =
    // 64. Pending 60 gives 60 zeros: 60 + 68 = 128, so two blocks. At most 64 + 8 = 72 bytes,
    // which is the array's size.
    const std::size_t zeros = (m_pendingSize < 56 ? 56 : 120) - m_pendingSize;
    // Writes the bit length big-endian, right after the zeros; padding[0] keeps its 0x80.
    for (int i = 0; i < 8; ++i) padding[zeros + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Add(std::span(padding.data(), zeros + 8));
    Digest digest{};
    // Each state word becomes four big-endian bytes, giving 32 digest bytes.
    for (std::size_t i = 0; i < m_state.size(); ++i)
        for (std::size_t k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(m_state[i] >> (24 - 8 * k));
    return digest;
}

Sha256::Digest Sha256::Of(std::span<const std::uint8_t> bytes) {
    Sha256 sha;
    sha.Add(bytes);
    return sha.Finish();
}

std::string Sha256::Hex(const Digest& digest) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // High nibble first, so each byte gives two lower-case digits.
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace zel
