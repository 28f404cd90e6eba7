/*
 * Computes SHA-256 over data that arrives in pieces or from a whole file, and turns bytes into hex
 * text. The constructor picks one of two block compressors and keeps it as a function pointer;
 * both read and leave the eight state words in the same order, so the rest of the class does not
 * care which one runs. update passes whole 64-byte blocks to it and holds back the remainder, and
 * finish pads that remainder, writes out the digest and resets the object. sha256OfFile drives
 * this sequence from a file descriptor and gives up its result if a read fails.
 */
#include "studio/crash/Sha256.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kovani::studio::crash
{
namespace
{
// The 16-byte alignment is required: compressWithShaExtensions reads four constants at a time with
// the aligned load _mm_load_si128, which faults on an unaligned address.
alignas(16) constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The state before the first block of a message. The constructor starts from it and finish
// restores it.
constexpr std::array<std::uint32_t, 8> initialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The count must be 1 to 31, since 0 would shift by 32, which is undefined for a 32-bit value.
// Example: rotateRight(1, 7) is 0 | 1 << 25, or 0x02000000.
constexpr std::uint32_t rotateRight(std::uint32_t value, int count)
{
    return (value >> count) | (value << (32 - count));
}

// Needs count * 64 readable bytes at blocks, with no alignment demand; a count of 0 leaves the
// state as it was.
void compressPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count)
{
    for (; count > 0; --count, blocks += 64)
    {
        std::uint32_t w[64];
        // Message words are big-endian whatever the host order: bytes 61 62 63 80 become
        // 0x61626380. Widening to 32 bits unsigned before the shift keeps a high first byte out of
        // an int's sign bit.
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(blocks[i * 4]) << 24 | std::uint32_t(blocks[i * 4 + 1]) << 16 |
                   std::uint32_t(blocks[i * 4 + 2]) << 8 | std::uint32_t(blocks[i * 4 + 3]);
        // Each word builds on earlier ones, so the loop must run upwards: w[16] comes from w[0],
        // w[1], w[9] and w[14]. The sums wrap modulo 2^32, as the algorithm requires.
        for (int i = 16; i < 64; ++i)
        {
            const auto s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const auto s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }

        auto a = state[0], b = state[1], c = state[2], d = state[3];
        auto e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i)
        {
            const auto t1 = h + (rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25)) + ((e & f) ^ (~e & g)) +
                            roundConstants[i] + w[i];
            const auto t2 =
                (rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: each variable is copied onward before it is overwritten, and t1
            // and t2 were taken from the old values beforehand.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the incoming state, not stored over it; the sum is the
        // starting state for the next block.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__)
// Requires all three instruction sets named in the target attribute of compressWithShaExtensions,
// because running it without one of them would raise an illegal instruction. A processor that
// lacks either CPUID leaf counts as unsupported.
bool processorHasShaExtensions()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// The four-rounds-at-a-time scheme of the SHA extensions: the state is kept as the
// word pairs ABEF and CDGH, and the message schedule as four vectors of four words.
__attribute__((target("sha,sse4.1,ssse3"))) void
compressWithShaExtensions(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count)
{
    // Reverses the bytes within each 32-bit lane, the vector form of the big-endian load: result
    // byte 0 takes source byte 3, byte 1 takes byte 2.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // Vector names list their words from the highest lane to the lowest, so dcba has state[0] in
    // its lowest lane. The shuffles below regroup the two halves into the ABEF and CDGH layout
    // that the SHA instructions expect.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (; count > 0; --count, blocks += 64)
    {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        __m128i w[4];

#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i)
        {
            // w is a ring holding the latest 16 schedule words. Passes 0 to 3 fill it from the
            // block; later passes use vectors that earlier passes have already extended.
            if (i < 4)
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);

            __m128i message =
                _mm_add_epi32(w[i % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(roundConstants + 4 * i)));
            // Each call does two rounds with the low two message words. Its result is the new ABEF
            // while the old ABEF becomes CDGH, so the two variables swap roles here and swap back
            // in the second call, after the shuffle has brought the upper two words down.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            if (i >= 3 && i <= 14)
            {
                // Picks the words seven places back. In pass 3 it joins words 9 to 12, which
                // complete words 16 to 19 in w[0]. Pass 14 completes the last vector, used by pass
                // 15.
                const __m128i carried = _mm_alignr_epi8(w[i % 4], w[(i + 3) % 4], 4);
                w[(i + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(i + 1) % 4], carried), w[i % 4]);
            }
            message = _mm_shuffle_epi32(message, 0x0e);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
            // Starts a vector that the second schedule step finishes two passes later. It must
            // follow the use of w[(i + 3) % 4] in carried, which needs the words before this
            // overwrites them.
            if (i >= 1 && i <= 12)
                w[(i + 3) % 4] = _mm_sha256msg1_epu32(w[(i + 3) % 4], w[i % 4]);
        }

        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    // Undoes the regrouping done on entry, so the state goes back to memory in plain a to h order.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif
} // namespace

bool Sha256::hasHardwareSupport()
{
#if defined(__x86_64__)
    // The processor is probed once, on the first call; initialisation of a function-local static
    // is thread-safe.
    static const bool supported = processorHasShaExtensions();
    return supported;
#else
    return false;
#endif
}

// The portable compressor is the default, replaced only for the automatic engine on a capable
// x86-64 processor. On other targets both engine values give the portable code.
Sha256::Sha256(Engine engine) : state(initialState), compress(compressPortable)
{
#if defined(__x86_64__)
    if (engine == Engine::automatic && hasHardwareSupport())
        compress = compressWithShaExtensions;
#else
    (void)engine;
#endif
}

// How the input is split has no effect on the digest. Fewer than 64 bytes are pending on return.
// Example: after two calls of 100 bytes, the first compresses one block and keeps 36; the second
// tops those up with 28, compresses, takes one more block directly and keeps 8.
void Sha256::update(std::span<const std::uint8_t> bytes)
{
    totalBytes += bytes.size();
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();

    if (pendingSize > 0)
    {
        const std::size_t taken = std::min(size, pending.size() - pendingSize);
        std::memcpy(pending.data() + pendingSize, data, taken);
        pendingSize += taken;
        data += taken;
        size -= taken;
        // The input ran out before the block was full, so everything is already stored.
        if (pendingSize < pending.size())
            return;
        compress(state.data(), pending.data(), 1);
        pendingSize = 0;
    }

    const std::size_t wholeBlocks = size / 64;
    // Whole blocks are compressed straight from the caller's memory, without a copy through
    // pending.
    if (wholeBlocks > 0)
        compress(state.data(), data, wholeBlocks);
    data += wholeBlocks * 64;
    size -= wholeBlocks * 64;

    if (size > 0)
        std::memcpy(pending.data(), data, size);
    pendingSize = size;
}

Sha256::Digest Sha256::finish()
{
    const std::uint64_t totalBits = totalBytes * 8;
    std::uint8_t tail[128] = {};
    std::memcpy(tail, pending.data(), pendingSize);
    tail[pendingSize] = 0x80;
    // The padding needs 9 bytes: the 0x80 marker and an 8-byte length. With 55 pending bytes it
    // fits in one block; with 56 it takes a second.
    const std::size_t tailSize = pendingSize + 9 <= 64 ? 64 : 128;
    // Stores the length in bits, big-endian, in the last 8 bytes. A 3-byte message has 24 bits, so
    // the final byte is 0x18 and the seven before it are 0.
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - i] = static_cast<std::uint8_t>(totalBits >> (8 * i));
    compress(state.data(), tail, tailSize / 64);

    Digest digest;
    for (std::size_t i = 0; i < state.size(); ++i)
        for (std::size_t b = 0; b < 4; ++b)
            digest[i * 4 + b] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * b));

    // Ready for another message with the same engine; a second finish without an update gives the
    // digest of empty input.
    state = initialState;
    pendingSize = 0;
    totalBytes = 0;
    return digest;
}

std::optional<Sha256::Digest> sha256OfFile(const std::filesystem::path& file, Sha256::Engine engine)
{
    // O_CLOEXEC keeps the descriptor from leaking into a program that another thread starts
    // meanwhile.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    Sha256 hash(engine);
    std::vector<std::uint8_t> buffer(1 << 20);
    bool failed = false;
    for (;;)
    {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        // A signal interrupted the read before any data arrived; that is no failure, so it is
        // tried again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            failed = true;
        // Zero is the end of the file and a negative count an error; both leave through here so
        // that the descriptor is closed on either path.
        if (count <= 0)
            break;
        hash.update(std::span(buffer.data(), static_cast<std::size_t>(count)));
    }
    ::close(fd);
    // A digest of only the part that was read would look valid, so it is dropped.
    if (failed)
        return std::nullopt;
    return hash.finish();
}

std::string toLowerHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes)
    {
        // The high half comes first and leading zeros stay: 0x0a gives "0a", and a 32-byte digest
        // gives 64 characters.
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}
} // namespace kovani::studio::crash
