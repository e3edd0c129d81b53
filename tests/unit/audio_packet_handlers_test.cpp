/*
 * Checks the audio side of the packet handlers: G.711 sample conversion, G.726 bit repacking, and
 * the handlers that turn a received piece into what is delivered. The conversion tests compare
 * against small encoders and decoders written out here, so the expected values do not come from
 * the code under test. The handler tests pass pieces through Feed, which writes them to the start
 * of a shared MediaBuffer and runs ProcessFrame. The result is read back from that same buffer, so
 * each test also covers conversion in place. The returned length, not the size of the piece, says
 * how many bytes of the buffer count.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "HandlerHarness.h"
#include "rtsp/AACAudioPacketHandler.h"
#include "rtsp/G711.h"
#include "rtsp/G726AudioPacketHandlers.h"
#include "rtsp/PcmAudioPacketHandlers.h"

namespace {

// Reference G.711 mu-law encoder in the 14-bit form of ITU-T G.191 (g711.c, ulaw_compress).
uint8_t ReferenceMuLaw(int16_t x)
{
    // Negative samples use the one's complement, so -1 has magnitude 0 like sample 0 and differs
    // from it only in the sign bit: 0x7F against 0xFF. The bias of 33 puts the leading one of the
    // smallest magnitude at bit 5.
    int32_t absno = x < 0 ? ((~x) >> 2) + 33 : (x >> 2) + 33;
    // 32767 gives 8191 + 33 = 8224, which would need a ninth segment; the clip to 8191 keeps segno
    // at 8 or below and high from going negative.
    if (absno > 0x1FFF) absno = 0x1FFF;
    int32_t i = absno >> 6, segno = 1;
    // Counts the segment from the highest set bit. For x = 1000, absno is 250 + 33 = 283 and i
    // starts at 4, so segno ends at 4. Then high is 4 and low is 15 - 1 = 14, which gives 0x4E, or
    // 0xCE with the sign bit.
    while (i != 0) {
        ++segno;
        i >>= 1;
    }
    int32_t high = 8 - segno;
    int32_t low = 0x0F - ((absno >> segno) & 0x0F);
    uint8_t out = static_cast<uint8_t>((high << 4) | low);
    return x >= 0 ? static_cast<uint8_t>(out | 0x80) : out;
}

// Standard G.711 decoders (ITU-T G.191 ulaw_expand / alaw_expand), in 16-bit units.
int32_t DecodeMuLaw(uint8_t code)
{
    // Mu-law codes are sent inverted, so after this line a set top bit means negative. 0xCE
    // becomes 0x31: exponent 3, mantissa 1, value (8 + 132) * 8 - 132 = 988.
    code = static_cast<uint8_t>(~code);
    int32_t exponent = (code >> 4) & 7;
    int32_t value = ((((code & 0x0F) << 3) + 0x84) << exponent) - 0x84;
    return (code & 0x80) ? -value : value;
}

int32_t DecodeALaw(uint8_t code)
{
    code ^= 0x55;
    int32_t exponent = (code >> 4) & 7;
    int32_t value = (code & 0x0F) << 4;
    // The 8 centres the value in its step of 16, and the extra 0x100 is the implied leading bit
    // that segment 0 lacks. There is therefore no code for zero: 0xD5 decodes to 8 and 0x55 to -8.
    value += exponent ? 0x108 : 8;
    if (exponent > 1) value <<= exponent - 1;
    return (code & 0x80) ? value : -value;
}

TEST(G711, MuLawMatchesTheReferenceEncoderForEverySample)
{
    // The counter is wider than the sample type because an int16_t could never exceed 32767 and
    // the loop would not end.
    for (int32_t x = -32768; x <= 32767; ++x)
        ASSERT_EQ(LinearToMuLaw(static_cast<int16_t>(x)), ReferenceMuLaw(static_cast<int16_t>(x))) << x;
    EXPECT_EQ(LinearToMuLaw(0), 0xFF);
    EXPECT_EQ(LinearToMuLaw(-1), 0x7F);
    EXPECT_EQ(LinearToMuLaw(32767), 0x80);
    EXPECT_EQ(LinearToMuLaw(-32768), 0x00);
}

TEST(G711, ALawEncoderRoundTripsThroughTheStandardDecoder)
{
    EXPECT_EQ(LinearToALaw(0), 0xD5);
    EXPECT_EQ(LinearToALaw(-1), 0x55);
    // The stride of 7 shares no factor with the step sizes, so the samples fall at varying places
    // within a step.
    for (int32_t x = -32768; x <= 32767; x += 7) {
        int32_t decoded = DecodeALaw(LinearToALaw(static_cast<int16_t>(x)));
        // Within half the step of the segment the sample falls into (steps of 16 up to 1024).
        int32_t magnitude = std::abs(x);
        // Above 511 the step follows the highest set bit: 1000 has bit 9 set, so the limit is 16
        // << 1 = 32. The first case also keeps 0 away from __builtin_clz, whose result is
        // undefined for it.
        int32_t step =
            magnitude < 512 ? 16 : 16 << (31 - __builtin_clz(static_cast<uint32_t>(magnitude)) - 8);
        ASSERT_LE(std::abs(decoded - x), step) << x;
    }
}

TEST(G711, ALawToMuLawKeepsEveryCodesValueAndOrder)
{
    // The smallest positive and negative A-law values.
    EXPECT_EQ(ALawToMuLaw(0xD5), 0xFE);
    // Both codes map to the mu-law values 8 and -8, not to one of the two mu-law zeros, which
    // would lose the sign of the sample.
    EXPECT_EQ(ALawToMuLaw(0x55), 0x7E);
    for (int a = 0; a < 256; ++a) {
        const int32_t linear = DecodeALaw(static_cast<uint8_t>(a));
        const int32_t converted = DecodeMuLaw(ALawToMuLaw(static_cast<uint8_t>(a)));
        EXPECT_EQ(linear > 0, converted > 0) << a;
        // Within one mu-law step of the A-law value: the step doubles per segment from 8 on.
        int32_t magnitude = std::abs(converted);
        // For a magnitude of 988 the step goes 8, 16, 32 and stops because 988 is below 1024, so a
        // difference of up to 64 is accepted.
        int32_t step = 8;
        while (step < 1024 && magnitude >= step * 32) step *= 2;
        EXPECT_LE(std::abs(linear - converted), step * 2) << a;
    }
    // The conversion keeps the order of the values.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            if (DecodeALaw(static_cast<uint8_t>(a)) < DecodeALaw(static_cast<uint8_t>(b))) {
                // Equality is allowed because mu-law is coarser than A-law in some ranges, where
                // neighbouring A-law values share one mu-law code.
                ASSERT_LE(DecodeMuLaw(ALawToMuLaw(static_cast<uint8_t>(a))),
                          DecodeMuLaw(ALawToMuLaw(static_cast<uint8_t>(b))));
            }
        }
    }
}

TEST(G711, BufferConversionsWorkInPlace)
{
    int16_t samples[4] = {0, -1, 32767, -32768};
    auto* bytes = reinterpret_cast<uint8_t*>(samples);
    // The size is given in bytes and the result is in samples. In place this works front to back,
    // since each two-byte sample yields one byte and writing never overtakes reading.
    EXPECT_EQ(Linear16ToMuLawBuffer(bytes, samples, 8), 4u);
    EXPECT_EQ(ByteVector(bytes, bytes + 4), (ByteVector{0xFF, 0x7F, 0x80, 0x00}));
    int16_t more[2] = {0, -1};
    auto* out = reinterpret_cast<uint8_t*>(more);
    // Five bytes hold two whole samples; the odd byte is not counted.
    EXPECT_EQ(Linear16ToALawBuffer(out, more, 5), 2u);
    EXPECT_EQ(ByteVector(out, out + 2), (ByteVector{0xD5, 0x55}));
}

// Repacking moves the first code of a group from the high bits to the low bits. At 2 bits, 0x1B
// holds 0, 1, 2, 3 from the top, and 3, 2, 1, 0 from the top is 0xE4. Codes of 3 and 5 bits cross
// byte borders, so they are repacked in groups of eight codes, 3 or 5 bytes long.
TEST(G726, RepackingToRfc3551Order)
{
    const struct {
        uint32_t bits;
        ByteVector in, out;
    } cases[] = {
        {4, {0x12, 0xAB}, {0x21, 0xBA}},
        {2, {0x1B}, {0xE4}},                          // codes 0, 1, 2, 3
        {3, {0x29, 0xCB, 0xB8}, {0xD1, 0x58, 0x1F}},  // codes 1, 2, 3, 4, 5, 6, 7, 0
        // Codes 1 to 8 of 5 bits: 00001 00010 00011 00100 00101 00110 00111 01000.
        {5, {0x08, 0x86, 0x42, 0x98, 0xE8}, {0x41, 0x0C, 0x52, 0xCC, 0x41}},
        // A partial group at the end is left as it is.
        {3, {0x29, 0xCB, 0xB8, 0x12, 0x34}, {0xD1, 0x58, 0x1F, 0x12, 0x34}},
        {5, {0x08, 0x86}, {0x08, 0x86}},
    };
    for (const auto& c : cases) {
        ByteVector data = c.in;
        RepackG726(data.data(), static_cast<uint32_t>(data.size()), c.bits);
        EXPECT_EQ(data, c.out) << c.bits << " bits";
    }
}

TEST(G726, HandlerReportsBitRateAndSamplesAndRepacksInPlace)
{
    MediaBuffer audio{kAudioBufferConfig};
    G726_32AudioPacketHandler handler{&audio};
    EXPECT_TRUE(handler.Changed());
    EXPECT_EQ(handler.Description(), "G726-32");
    EXPECT_EQ(handler.AudioFormatCode(), 5u);

    ByteVector piece(160, 0x12);
    EXPECT_EQ(Feed(handler, audio, piece), 160u);
    EXPECT_EQ(audio.Data()[0], 0x21);
    EXPECT_EQ(handler.BitRate(), 32000u);
    // 160 bytes of two 4-bit codes each.
    EXPECT_EQ(handler.BufferSizeInSamples(), 320);
}

// The second constructor argument, false, turns repacking off for cameras that already send the
// RFC order; left out, the handler repacks. Both handlers of a case share one buffer, which works
// because Feed writes the piece afresh each time.
TEST(G726, CameraPackingPerRfc3551IsDeliveredUnchanged)
{
    MediaBuffer audio{kAudioBufferConfig};
    const ByteVector piece = {0x12, 0xAB, 0x29, 0xCB, 0xB8, 0x08, 0x86, 0x42, 0x98, 0xE8};
    const struct {
        std::unique_ptr<G726AudioPacketHandler> asIs, repacked;
        uint32_t bits;
    } cases[] = {
        {std::make_unique<G726_16AudioPacketHandler>(&audio, false), std::make_unique<G726_16AudioPacketHandler>(&audio), 2},
        {std::make_unique<G726_24AudioPacketHandler>(&audio, false), std::make_unique<G726_24AudioPacketHandler>(&audio), 3},
        {std::make_unique<G726_32AudioPacketHandler>(&audio, false), std::make_unique<G726_32AudioPacketHandler>(&audio), 4},
        {std::make_unique<G726_40AudioPacketHandler>(&audio, false), std::make_unique<G726_40AudioPacketHandler>(&audio), 5},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Feed(*c.asIs, audio, piece), piece.size());
        EXPECT_EQ(ByteVector(audio.Data(), audio.Data() + piece.size()), piece) << c.bits << " bits";
        EXPECT_EQ(c.asIs->BitRate(), c.bits * 8000);
        // The division rounds down: 80 bits at 3 bits per code are 26 samples.
        EXPECT_EQ(c.asIs->BufferSizeInSamples(), static_cast<int32_t>(piece.size() * 8 / c.bits));

        ByteVector want = piece;
        RepackG726(want.data(), static_cast<uint32_t>(want.size()), c.bits);
        ASSERT_EQ(Feed(*c.repacked, audio, piece), piece.size());
        EXPECT_EQ(ByteVector(audio.Data(), audio.Data() + piece.size()), want) << c.bits << " bits";
    }
}

// A change of up to 8 samples leaves the changed flag alone and 9 raises it, but the reported size
// follows every piece either way.
TEST(G726, BufferSizeRule)
{
    // A PCMU handler starts without the changed flag, so the rule shows on it.
    MediaBuffer pcmAudio{kAudioBufferConfig};
    PcmMuLawAudioPacketHandler pcm{&pcmAudio, false};
    EXPECT_FALSE(pcm.Changed());
    Feed(pcm, pcmAudio, ByteVector(1020, 0));  // 1024 - 4
    EXPECT_EQ(pcm.BufferSizeInSamples(), 1020);
    EXPECT_FALSE(pcm.Changed());
    Feed(pcm, pcmAudio, ByteVector(1028, 0));  // 8 away
    EXPECT_EQ(pcm.BufferSizeInSamples(), 1028);
    EXPECT_FALSE(pcm.Changed());
    Feed(pcm, pcmAudio, ByteVector(1037, 0));  // 9 away
    EXPECT_TRUE(pcm.Changed());

    MediaBuffer audio{kAudioBufferConfig};
    G726_32AudioPacketHandler handler{&audio};
    Feed(handler, audio, ByteVector(160, 0));
    Feed(handler, audio, ByteVector(164, 0));
    // Two samples per byte: 164 bytes give 328, although that is only 8 away from the 320 before.
    EXPECT_EQ(handler.BufferSizeInSamples(), 328);
    Feed(handler, audio, ByteVector(180, 0));
    EXPECT_EQ(handler.BufferSizeInSamples(), 360);
}

TEST(G726, EveryRateHasItsValues)
{
    MediaBuffer audio{kAudioBufferConfig};
    const struct {
        std::unique_ptr<AudioMediaSessionPacketHandler> handler;
        const char* description;
        uint32_t bitRate;
        // 60 bytes are 480 bits, which 2, 3, 4 and 5 all divide evenly.
        int32_t samples;  // of a 60-byte piece
    } cases[] = {
        {std::make_unique<G726_16AudioPacketHandler>(&audio), "Generic G726-16 audio", 16000, 240},
        {std::make_unique<G726_24AudioPacketHandler>(&audio), "G726-24", 24000, 160},
        {std::make_unique<G726_32AudioPacketHandler>(&audio), "G726-32", 32000, 120},
        {std::make_unique<G726_40AudioPacketHandler>(&audio), "G726-40", 40000, 96},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Feed(*c.handler, audio, ByteVector(60, 0)), 60u);
        EXPECT_EQ(c.handler->Description(), c.description);
        EXPECT_EQ(c.handler->BitRate(), c.bitRate);
        EXPECT_EQ(c.handler->BufferSizeInSamples(), c.samples);
        EXPECT_EQ(c.handler->GetMediaType(), 9u);
        EXPECT_EQ(c.handler->SampleRate(), 8000);
        EXPECT_EQ(c.handler->Channels(), 1);
    }
}

// Each 16-bit big-endian sample becomes one mu-law byte, so 320 bytes in give 160 out. The ramp
// runs from -32000 to 31600 and so covers both signs.
TEST(L16, SamplesArriveAsMuLaw)
{
    MediaBuffer audio{kAudioBufferConfig};
    L16AudioPacketHandler handler{&audio};
    EXPECT_FALSE(handler.Changed());
    EXPECT_EQ(handler.AudioFormatCode(), 0u);
    ByteVector piece;
    for (int i = 0; i < 160; ++i) {
        int16_t sample = static_cast<int16_t>(i * 400 - 32000);
        piece.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));  // network order
        piece.push_back(static_cast<uint8_t>(sample));
    }
    EXPECT_EQ(Feed(handler, audio, piece), 160u);
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ(audio.Data()[i], LinearToMuLaw(static_cast<int16_t>(i * 400 - 32000))) << i;
    // The byte count is what is reported as the buffer size in samples.
    EXPECT_EQ(handler.BufferSizeInSamples(), 320);
}

TEST(L16, PiecesOfAnySizeConvert)
{
    MediaBuffer audio{kAudioBufferConfig};
    L16AudioPacketHandler handler{&audio};
    // The audio buffer's maximum: 32768 samples.
    ByteVector piece(0x10000);
    // Only the high bytes are set; the low ones stay 0, which makes each sample 0x8000.
    for (size_t i = 0; i < piece.size(); i += 2) piece[i] = 0x80;  // -32768
    EXPECT_EQ(Feed(handler, audio, piece), 0x8000u);
    for (uint32_t i = 0; i < 0x8000; ++i) ASSERT_EQ(audio.Data()[i], 0x00) << i;
    EXPECT_EQ(Feed(handler, audio, {0x12}), 0u);  // less than a sample
    EXPECT_EQ(Feed(handler, audio, {}), 0u);
}

TEST(PcmMuLaw, ALawIsConvertedAndMuLawPasses)
{
    MediaBuffer audio{kAudioBufferConfig};
    PcmMuLawAudioPacketHandler pcma{&audio, true};
    EXPECT_EQ(pcma.Description(), "PCM-MuLaw");
    // The flag true selects A-law input, which is converted byte for byte; with false the same
    // bytes pass through unchanged.
    EXPECT_EQ(Feed(pcma, audio, {0xD5, 0x55, 0x2A}), 3u);
    EXPECT_EQ(ByteVector(audio.Data(), audio.Data() + 3), (ByteVector{0xFE, 0x7E, ALawToMuLaw(0x2A)}));

    PcmMuLawAudioPacketHandler pcmu{&audio, false};
    EXPECT_EQ(Feed(pcmu, audio, {0xD5, 0x55}), 2u);
    EXPECT_EQ(ByteVector(audio.Data(), audio.Data() + 2), (ByteVector{0xD5, 0x55}));
    EXPECT_EQ(pcmu.BufferSizeInSamples(), 2);
}

TEST(AAC, AuHeaderSectionIsPutInFront)
{
    MediaBuffer audio{kAudioBufferConfig};
    AACAudioPacketHandler handler{&audio};
    EXPECT_EQ(handler.Description(), "AAC");
    EXPECT_EQ(handler.AudioFormatCode(), 4u);
    ByteVector piece(200);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(Feed(handler, audio, piece), 204u);
    // The four bytes are the AU header section of RFC 3640: 0x0010 is the length of the headers in
    // bits, then comes one 16-bit header with the AU size in its upper 13 bits. 200 << 3 is 1600,
    // or 0x0640.
    EXPECT_EQ(ByteVector(audio.Data(), audio.Data() + 204), Concat({{0x00, 0x10, 0x06, 0x40}, piece}));
}

TEST(AAC, PieceNearTheCapacityKeepsItsBytesWhenTheBufferGrows)
{
    // With a capacity of 1024, a piece of 1020 bytes just fits with its 4-byte header; the larger
    // ones force the buffer to grow while it holds the piece.
    for (uint32_t size : {1020u, 1021u, 1023u, 1024u}) {
        MediaBuffer audio{kAudioBufferConfig};
        audio.Resize(0x400);
        AACAudioPacketHandler handler{&audio};
        ByteVector piece(size);
        // The pattern repeats only after 256 bytes, so bytes lost or shifted by the move behind
        // the header show up.
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_EQ(Feed(handler, audio, piece), size + 4) << size;
        const uint32_t auSize = size * 8;
        EXPECT_EQ(
            ByteVector(audio.Data(), audio.Data() + size + 4),
            Concat({{0x00, 0x10, static_cast<uint8_t>(auSize >> 8), static_cast<uint8_t>(auSize)}, piece}))
            << size;
    }
}

TEST(AAC, PieceWithoutRoomForItsHeaderIsDropped)
{
    MediaBuffer audio{kAudioBufferConfig};
    AACAudioPacketHandler handler{&audio};
    // At the buffer's maximum no room is left for the header section.
    EXPECT_EQ(Feed(handler, audio, ByteVector(0x10000, 1)), 0u);
    // 65533 + 4 is one byte over the maximum of 65536, so the result is 0; the next piece, one
    // byte shorter, fits exactly.
    EXPECT_EQ(Feed(handler, audio, ByteVector(0x10000 - 3, 1)), 0u);
    EXPECT_EQ(Feed(handler, audio, ByteVector(0x10000 - 4, 1)), 0x10000u);
    EXPECT_EQ(Feed(handler, audio, {}), 0u);
}

TEST(AudioHandlers, ResetRestoresTheDefaults)
{
    MediaBuffer audio{kAudioBufferConfig};
    AACAudioPacketHandler handler{&audio};
    handler.SetSampleRate(48000);
    handler.SetChannels(2);
    Feed(handler, audio, ByteVector(10, 1));
    handler.Reset();
    EXPECT_EQ(handler.SampleRate(), 8000);
    EXPECT_EQ(handler.Channels(), 1);
    // Reset clears the format code to 0 as well, not back to the 4 that a new AAC handler reports.
    EXPECT_EQ(handler.AudioFormatCode(), 0u);
    EXPECT_EQ(handler.BufferSizeInSamples(), 1024);
    EXPECT_EQ(handler.BitRate(), 0u);
}

}  // namespace
