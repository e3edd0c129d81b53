// The H.265 parameter-set and slice-header reader of the H.265 handler: parameter-set ids, the
// coded picture size, the frame rate and the slice_type of first slice segments.
#pragma once

#include <cstdint>
#include <vector>

#include "rtsp/H265ParameterSets.h"

// Coding-tree geometry of SPS 0 (clause 7.4.3.2.1).
struct H265Geometry {
    uint32_t MinCbLog2SizeY = 0;
    uint32_t CtbLog2SizeY = 0;
    uint32_t MinCbSizeY = 0;
    uint32_t CtbSizeY = 0;
    uint32_t PicWidthInMinCbsY = 0;
    uint32_t PicWidthInCtbsY = 0;
    uint32_t PicHeightInMinCbsY = 0;
    uint32_t PicHeightInCtbsY = 0;
    uint32_t PicSizeInMinCbsY = 0;
    uint32_t PicSizeInCtbsY = 0;
    uint32_t PicSizeInSamplesY = 0;
    uint32_t PicWidthInSamplesC = 0;
    uint32_t PicHeightInSamplesC = 0;
};

class H265BitstreamParser {
public:
    // Each reads one parameter-set NAL unit, its 2-byte header included, and keeps it at its id
    // (the lists grow to hold the id, with default records below it). They return the id, or -1
    // for a unit that is truncated or breaks a limit of the standard: nothing is kept then.
    int ParseVps(const uint8_t* nal, uint32_t size);
    int ParseSps(const uint8_t* nal, uint32_t size);
    int ParsePps(const uint8_t* nal, uint32_t size);

    // Whether a record carries the id (default records carry id 0).
    bool HasVps(uint32_t id) const;
    bool HasSps(uint32_t id) const;
    bool HasPps(uint32_t id) const;

    // The coded luma size of the SPS at index 0 (no conformance window); 1 without an SPS.
    uint32_t GetWidth() const;
    uint32_t GetHeight() const;

    // Reads a slice segment header from the bytes after the 2-byte NAL unit header, with the PPS
    // at index 0 and the geometry of SPS 0. False, leaving the header unchanged, without a PPS
    // or when the header is cut or out of range.
    bool ParseSliceHeader(const uint8_t* data, uint32_t size, uint32_t nalUnitType,
                          H265SliceHeader& header) const;

    uint32_t FrameRate() const { return frameRate_; }
    bool TimingSeen() const { return timingSeen_ != 0; }
    uint8_t SubWidthC() const { return subWidthC_; }
    uint8_t SubHeightC() const { return subHeightC_; }
    const H265Geometry& Geometry() const { return geometry_; }
    const std::vector<H265Vps>& Vps() const { return vps_; }
    const std::vector<H265Sps>& Sps() const { return sps_; }
    const std::vector<H265Pps>& Pps() const { return pps_; }

private:
    void SetFrameRate(uint32_t numUnitsInTick, uint32_t timeScale);

    std::vector<H265Vps> vps_;
    std::vector<H265Sps> sps_;
    std::vector<H265Pps> pps_;
    uint32_t frameRate_ = 30;
    uint8_t timingSeen_ = 0;
    uint8_t subWidthC_ = 2;
    uint8_t subHeightC_ = 1;
    H265Geometry geometry_;
};
