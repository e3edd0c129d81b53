// ITU-T G.711 companding: 16-bit linear samples to mu-law and A-law, and A-law to mu-law.
#pragma once

#include <cstdint>

// The G.191 reference encoders: 0 gives 0xFF (mu-law) and 0xD5 (A-law).
uint8_t LinearToMuLaw(int16_t sample);
uint8_t LinearToALaw(int16_t sample);

// Encode byteCount / 2 host-order samples, one output byte each; returns byteCount / 2. out may
// equal samples: each output byte is written after the sample it comes from has been read.
uint32_t Linear16ToMuLawBuffer(uint8_t* out, const int16_t* samples, uint32_t byteCount);
uint32_t Linear16ToALawBuffer(uint8_t* out, const int16_t* samples, uint32_t byteCount);

// The A-law to mu-law table of G.711; out may equal in. Returns count.
uint32_t ALawToMuLawBuffer(uint8_t* out, const uint8_t* in, uint32_t count);
uint8_t ALawToMuLaw(uint8_t alaw);
