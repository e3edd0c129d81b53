/*
 * Writes VPS, SPS, PPS and slice headers bit by bit from a few chosen fields and checks what
 * H265BitstreamParser makes of them. The parse calls for parameter sets return the id of the unit,
 * or -1 when they refuse it, and a refused unit leaves the lists and the frame rate as they were.
 * A slice header can be read only after the PPS it names. The Make functions write the syntax
 * elements in the order the standard fixes, so a field added or dropped there shifts all bits
 * behind it. The last tests repeat the checks on sets from real encodings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BitWriter.h"
#include "ParameterSetFixtures.h"
#include "rtsp/H265BitstreamParser.h"

namespace {

// profile_tier_level(1, maxSubLayersMinus1) of Main profile, level 4, sub-layer levels present.
void WritePtl(BitWriter& w, uint32_t maxSubLayersMinus1)
{
    // The general part takes 2 + 1 + 5 + 32 + 4 + 43 + 1 + 8 = 96 bits. Levels are coded as 30
    // times their number, so 120 stands for level 4 and the 90 below for level 3.
    w.U(2, 0).U(1, 0).U(5, 1).U(32, 0x60000000).U(4, 0b1001).U(43, 0).U(1, 0).U(8, 120);
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) w.Flag(false).Flag(true);
    // The flag pairs are padded to eight, so two sub-layers give 4 bits of flags and 12 of
    // filling; with none the padding is absent too.
    if (maxSubLayersMinus1 > 0)
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) w.U(2, 0);
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) w.U(8, 90);
}

// The defaults make a small valid VPS: id 0, one sub-layer, one layer set and no timing.
struct VpsFields {
    uint32_t id = 0;
    uint32_t maxSubLayersMinus1 = 0;
    uint32_t maxLayerId = 0;
    uint32_t numLayerSetsMinus1 = 0;
    uint32_t numUnitsInTick = 0;  // 0: no timing information
    uint32_t timeScale = 0;
};

std::vector<uint8_t> MakeVps(const VpsFields& f)
{
    BitWriter w;
    // 0x4001 is the two-byte unit header with type 32; the SPS and PPS below start with 0x4201 and
    // 0x4401 for types 33 and 34.
    w.U(16, 0x4001)
        .U(4, f.id)
        .Flag(true)
        .Flag(true)
        .U(6, 0)
        .U(3, f.maxSubLayersMinus1)
        .Flag(true)
        .U(16, 0xFFFF);
    WritePtl(w, f.maxSubLayersMinus1);
    w.Flag(true);
    for (uint32_t i = 0; i <= f.maxSubLayersMinus1; ++i) w.UE(4).UE(2).UE(0);
    w.U(6, f.maxLayerId).UE(f.numLayerSetsMinus1);
    // Layer set 0 is implied and not written. With numLayerSetsMinus1 3 and maxLayerId 5 this
    // makes 3 * 6 = 18 flags.
    for (uint32_t i = 1; i <= f.numLayerSetsMinus1; ++i)
        for (uint32_t j = 0; j <= f.maxLayerId; ++j) w.Flag(j == 0);
    w.Flag(f.numUnitsInTick != 0);
    if (f.numUnitsInTick) w.U(32, f.numUnitsInTick).U(32, f.timeScale).Flag(false).UE(0);
    w.Flag(false).Trailing();
    return w.Bytes();
}

// The defaults describe a valid SPS that shows 1920 x 1080 at 25 frames a second; the tests change
// single fields of it.
struct SpsFields {
    uint32_t id = 0;
    uint32_t maxSubLayersMinus1 = 0;
    uint32_t chromaFormat = 1;
    uint32_t width = 1920;
    uint32_t height = 1088;
    // In 4:2:0 a chroma unit covers two luma lines, so 4 at the bottom cut 1088 to 1080.
    uint32_t conf[4] = {0, 0, 0, 4};  // left, right, top, bottom in chroma units
    // Block sizes are powers of two: the smallest coding block is 2^(3 + 0) = 8, and diffMaxMinCb
    // 3 makes the CTB 2^(3 + 3) = 64.
    uint32_t minCbMinus3 = 0;
    uint32_t diffMaxMinCb = 3;
    uint32_t maxDecPicBufferingMinus1 = 4;
    bool predictedRps = true;  // three sets, two of them predicted from the one before
    uint32_t numShortTermRps = 3;
    uint32_t numLongTerm = 2;
    bool timing = true;
    uint32_t numUnitsInTick = 1;
    uint32_t timeScale = 25;
    bool hrd = false;
    uint32_t cpbCntMinus1 = 0;
};

std::vector<uint8_t> MakeSps(const SpsFields& f)
{
    BitWriter w;
    w.U(16, 0x4201).U(4, 0).U(3, f.maxSubLayersMinus1).Flag(true);
    WritePtl(w, f.maxSubLayersMinus1);
    w.UE(f.id).UE(f.chromaFormat);
    // Only format 3 has this extra bit, separate_colour_plane_flag.
    if (f.chromaFormat == 3) w.Flag(false);
    w.UE(f.width).UE(f.height);
    bool window = f.conf[0] || f.conf[1] || f.conf[2] || f.conf[3];
    w.Flag(window);
    if (window)
        for (uint32_t c : f.conf) w.UE(c);
    // UE(4) makes the low part of the picture order count 4 + 4 = 8 bits wide. The long-term
    // entries further down are written with U(8, i) and must change with it.
    w.UE(0).UE(0).UE(4).Flag(true);
    for (uint32_t i = 0; i <= f.maxSubLayersMinus1; ++i) w.UE(f.maxDecPicBufferingMinus1).UE(2).UE(0);
    w.UE(f.minCbMinus3).UE(f.diffMaxMinCb).UE(0).UE(3).UE(1).UE(1);
    w.Flag(false).Flag(false).Flag(true).Flag(false);  // scaling lists, AMP, SAO, PCM
    w.UE(f.numShortTermRps);
    for (uint32_t i = 0; i < f.numShortTermRps; ++i) {
        // Set 0 has no prediction flag, as no set comes before it.
        if (i > 0) w.Flag(f.predictedRps);
        if (i > 0 && f.predictedRps) {
            // Set 1 from {-1}: deltaRps -1 gives {-1, -2}; set 2 from that: +1 gives {-1, +1}
            // with 0 dropped. One pair of flags per delta of the set before, plus one.
            w.Flag(i == 1).UE(0);
            // The flag count is right as long as set i - 1 holds i deltas, which is so for sets 1
            // and 2: one and two deltas need two and three flags.
            for (uint32_t j = 0; j <= i; ++j) w.Flag(true);
        } else {
            w.UE(1).UE(0).UE(0).Flag(true);  // one negative picture at -1
        }
    }
    w.Flag(f.numLongTerm > 0);
    if (f.numLongTerm) {
        w.UE(f.numLongTerm);
        for (uint32_t i = 0; i < f.numLongTerm; ++i) w.U(8, i).Flag(true);
    }
    w.Flag(true).Flag(true).Flag(true);                 // temporal MVP, strong intra smoothing, VUI
    w.Flag(false).Flag(false).Flag(false).Flag(false);  // aspect, overscan, signal type, chroma loc
    w.Flag(false).Flag(false).Flag(false).Flag(
        false);  // neutral chroma, field seq, frame field, display window
    w.Flag(f.timing);
    if (f.timing) {
        w.U(32, f.numUnitsInTick).U(32, f.timeScale).Flag(false).Flag(f.hrd);
        if (f.hrd) {
            // Of the NAL and VCL parameters just the NAL ones are switched on, so each sub-layer
            // below writes a single list of cpbCntMinus1 + 1 entries.
            w.Flag(true).Flag(false).Flag(false).U(4, 0).U(4, 0).U(5, 23).U(5, 23).U(5, 23);
            for (uint32_t i = 0; i <= f.maxSubLayersMinus1; ++i) {
                w.Flag(false).Flag(false).Flag(false).UE(f.cpbCntMinus1);
                for (uint32_t j = 0; j <= f.cpbCntMinus1; ++j) w.UE(100).UE(200).Flag(false);
            }
        }
    }
    w.Flag(false);  // bitstream_restriction_flag
    w.Flag(false).Trailing();
    return w.Bytes();
}

std::vector<uint8_t> MakePps(uint32_t id, uint32_t spsId, bool dependentSlices, uint32_t extraBits)
{
    BitWriter w;
    // The unit stops after sign_data_hiding_enabled_flag, long before a full PPS ends, so a
    // ParsePps that wanted later fields would run out of bits here. dependentSlices and extraBits
    // change the layout of the slice headers that refer to this PPS.
    w.U(16, 0x4401).UE(id).UE(spsId).Flag(dependentSlices).Flag(false).U(3, extraBits).Flag(true).Trailing();
    return w.Bytes();
}

// A length of ~0u stands for the whole vector.
template <typename Parse>
int ParseBytes(Parse parse, const std::vector<uint8_t>& bytes, uint32_t length = ~0u)
{
    return parse(bytes.data(), length == ~0u ? uint32_t(bytes.size()) : length);
}

TEST(H265Parser, GeometryOf1080pAndSliceAddressBits)
{
    H265BitstreamParser parser;
    EXPECT_EQ(parser.GetWidth(), 1u);
    EXPECT_EQ(parser.GetHeight(), 1u);
    std::vector<uint8_t> sps = MakeSps(SpsFields());
    ASSERT_EQ(parser.ParseSps(sps.data(), uint32_t(sps.size())), 0);
    EXPECT_EQ(parser.GetWidth(), 1920u);
    EXPECT_EQ(parser.GetHeight(), 1088u);
    const H265Geometry& g = parser.Geometry();
    // CTBs of 64 samples give 1920 / 64 = 30 columns and 1088 / 64 = 17 rows, so 30 * 17 = 510 in
    // all.
    EXPECT_EQ(g.CtbSizeY, 64u);
    EXPECT_EQ(g.MinCbSizeY, 8u);
    EXPECT_EQ(g.PicWidthInCtbsY, 30u);
    EXPECT_EQ(g.PicHeightInCtbsY, 17u);
    EXPECT_EQ(g.PicSizeInCtbsY, 510u);
    EXPECT_EQ(g.PicWidthInMinCbsY, 240u);
    EXPECT_EQ(g.PicSizeInSamplesY, 1920u * 1088u);
    EXPECT_EQ(g.PicWidthInSamplesC, 960u);
    EXPECT_EQ(g.PicHeightInSamplesC, 544u);
    // The VUI after three short-term sets (two predicted) and two long-term pictures is read in
    // step: its timing gives 25.
    EXPECT_EQ(parser.FrameRate(), 25u);
    EXPECT_TRUE(parser.TimingSeen());

    std::vector<uint8_t> pps = MakePps(0, 0, true, 0);
    ASSERT_EQ(parser.ParsePps(pps.data(), uint32_t(pps.size())), 0);
    // Not the first segment: dependent_slice_segment_flag 0, address 300 in 9 bits, slice_type 1.
    BitWriter w;
    // Addresses below 510 need 9 bits, since 2^8 = 256 is too few and 2^9 = 512 is enough. The
    // bytes begin behind the unit header, whose type is handed over separately.
    w.Flag(false).UE(0).Flag(false).U(9, 300).UE(1).U(8, 0xFF);
    std::vector<uint8_t> slice = w.Bytes();
    H265SliceHeader header;
    ASSERT_TRUE(parser.ParseSliceHeader(slice.data(), uint32_t(slice.size()), 1, header));
    EXPECT_EQ(header.slice_segment_address, 300u);
    EXPECT_EQ(header.slice_type, 1u);
}

TEST(H265Parser, FrameRateFromVpsAndVui)
{
    H265BitstreamParser parser;
    EXPECT_EQ(parser.FrameRate(), 30u);
    VpsFields vps;
    vps.numUnitsInTick = 3;
    vps.timeScale = 100;
    std::vector<uint8_t> bytes = MakeVps(vps);
    // The rate is timeScale / numUnitsInTick in whole numbers: 100 / 3 gives 33.
    ASSERT_EQ(parser.ParseVps(bytes.data(), uint32_t(bytes.size())), 0);
    EXPECT_EQ(parser.FrameRate(), 33u);

    // A zero tick count leaves the rate; a time scale below one tick gives 1.
    SpsFields sps;
    sps.numUnitsInTick = 0;
    bytes = MakeSps(sps);
    ASSERT_EQ(parser.ParseSps(bytes.data(), uint32_t(bytes.size())), 0);
    EXPECT_EQ(parser.FrameRate(), 33u);
    sps.numUnitsInTick = 1001;
    sps.timeScale = 1000;
    bytes = MakeSps(sps);
    // 1000 / 1001 is 0 in whole numbers, so the rate is raised to 1.
    ASSERT_EQ(parser.ParseSps(bytes.data(), uint32_t(bytes.size())), 0);
    EXPECT_EQ(parser.FrameRate(), 1u);

    // Sub-layers with their levels, layer sets and HRD parameters are read through.
    vps.id = 3;
    vps.maxSubLayersMinus1 = 2;
    vps.maxLayerId = 5;
    vps.numLayerSetsMinus1 = 3;
    vps.numUnitsInTick = 1;
    vps.timeScale = 60;
    bytes = MakeVps(vps);
    ASSERT_EQ(parser.ParseVps(bytes.data(), uint32_t(bytes.size())), 3);
    EXPECT_EQ(parser.FrameRate(), 60u);
    // One entry for each sub-layer below the highest, each with the 90 from WritePtl.
    EXPECT_EQ(parser.Vps()[3].profile_tier_level.sub_layer_level_idc, (std::vector<uint32_t>{90, 90}));
    sps.maxSubLayersMinus1 = 2;
    sps.hrd = true;
    // This gives 32 entries per sub-layer, the most that is accepted; one more is refused in the
    // limits test below.
    sps.cpbCntMinus1 = 31;
    sps.numUnitsInTick = 1;
    sps.timeScale = 50;
    bytes = MakeSps(sps);
    ASSERT_EQ(parser.ParseSps(bytes.data(), uint32_t(bytes.size())), 0);
    EXPECT_EQ(parser.FrameRate(), 50u);
}

TEST(H265Parser, ListsGrowToTheIdWithDefaultRecords)
{
    H265BitstreamParser parser;
    SpsFields fields;
    fields.id = 2;
    fields.width = 640;
    fields.height = 480;
    fields.conf[3] = 0;
    std::vector<uint8_t> sps = MakeSps(fields);
    ASSERT_EQ(parser.ParseSps(sps.data(), uint32_t(sps.size())), 2);
    // Entries 0 and 1 are default records that fill the list up to index 2. Entry 1 also carries
    // id 0, not 1, and so counts as missing.
    EXPECT_EQ(parser.Sps().size(), 3u);
    EXPECT_TRUE(parser.HasSps(0));  // the default records carry id 0
    EXPECT_TRUE(parser.HasSps(2));
    EXPECT_FALSE(parser.HasSps(1));
    // The size now comes from the default record at index 0, where a parser without any SPS gives
    // 1.
    EXPECT_EQ(parser.GetWidth(), 0u);
    EXPECT_EQ(parser.Geometry().PicSizeInCtbsY, 0u);  // kept for SPS 0 only

    // SPS 15 has not been sent, and the PPS is accepted all the same.
    std::vector<uint8_t> pps = MakePps(63, 15, false, 0);
    ASSERT_EQ(parser.ParsePps(pps.data(), uint32_t(pps.size())), 63);
    EXPECT_EQ(parser.Pps().size(), 64u);
    EXPECT_TRUE(parser.HasPps(63));
    EXPECT_FALSE(parser.HasVps(0));
}

TEST(H265Parser, SliceHeaderFields)
{
    H265BitstreamParser parser;
    H265SliceHeader header;
    const uint8_t idr[] = {0xA0};  // first_slice_segment_in_pic_flag 1, flag 0, pps id 0
    EXPECT_FALSE(parser.ParseSliceHeader(idr, sizeof(idr), 19, header));  // no PPS yet
    // With two extra header bits, each slice header below carries two reserved flags in front of
    // its type.
    std::vector<uint8_t> pps = MakePps(0, 0, false, 2);
    ASSERT_EQ(parser.ParsePps(pps.data(), uint32_t(pps.size())), 0);
    EXPECT_FALSE(parser.ParseSliceHeader(nullptr, 4, 19, header));

    struct Case {
        const char* what;
        uint32_t nalUnitType;
        bool noOutputOfPriorPics;
        uint32_t sliceType;
    };
    const Case cases[] = {{"IDR_W_RADL reads no_output_of_prior_pics_flag", 19, true, 2},
                          {"CRA_NUT", 21, false, 2},
                          {"TRAIL_R reads no such flag", 1, false, 0}};
    for (const Case& c : cases) {
        BitWriter w;
        w.Flag(true);
        // The flag exists from type 16 up, so the third case is one bit shorter; reading it there
        // would shift the PPS id and the slice type.
        if (c.nalUnitType >= 16) w.Flag(c.noOutputOfPriorPics);
        w.UE(0).Flag(true).Flag(false).UE(c.sliceType).U(8, 0x55);  // two slice_reserved_flag bits
        std::vector<uint8_t> bytes = w.Bytes();
        ASSERT_TRUE(parser.ParseSliceHeader(bytes.data(), uint32_t(bytes.size()), c.nalUnitType, header))
            << c.what;
        EXPECT_EQ(header.first_slice_segment_in_pic_flag, 1u) << c.what;
        EXPECT_EQ(header.no_output_of_prior_pics_flag, c.noOutputOfPriorPics ? 1u : 0u) << c.what;
        // One header object serves all cases, so the list has to be replaced on each read, not
        // extended.
        EXPECT_EQ(header.slice_reserved_flag, (std::vector<uint8_t>{1, 0})) << c.what;
        EXPECT_EQ(header.slice_type, c.sliceType) << c.what;
    }

    // slice_type 3 and a cut header are refused and leave the header as it was.
    BitWriter bad;
    bad.Flag(true).UE(0).U(2, 0).UE(3).U(8, 0xFF);
    std::vector<uint8_t> bytes = bad.Bytes();
    EXPECT_FALSE(parser.ParseSliceHeader(bytes.data(), uint32_t(bytes.size()), 1, header));
    const uint8_t cut[] = {0x80};
    EXPECT_FALSE(parser.ParseSliceHeader(cut, sizeof(cut), 1, header));
    // 0 is the type left by the TRAIL_R case, the last header that was accepted.
    EXPECT_EQ(header.slice_type, 0u);
}

TEST(H265Parser, RefusesUnitsBeyondTheStandardsLimits)
{
    struct Case {
        const char* what;
        SpsFields fields;
    };
    // Applies a change to the default fields, so each case differs from the valid SPS just in what
    // its name says.
    auto with = [](auto change) {
        SpsFields f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"sps id 16", with([](SpsFields& f) { f.id = 16; })},
        {"7 sub-layers above the first", with([](SpsFields& f) { f.maxSubLayersMinus1 = 7; })},
        {"chroma_format_idc 4", with([](SpsFields& f) { f.chromaFormat = 4; })},
        {"width 0", with([](SpsFields& f) { f.width = 0; })},
        {"width 16889", with([](SpsFields& f) { f.width = 16889; })},
        {"window of the whole height", with([](SpsFields& f) {
             // 272 + 272 chroma units are 2 * 544 = 1088 luma lines, so nothing of the picture
             // would remain.
             f.conf[2] = 272;
             f.conf[3] = 272;
         })},
        {"CTB of 128", with([](SpsFields& f) { f.diffMaxMinCb = 4; })},
        {"minimum CB of 128", with([](SpsFields& f) {
             // 2^(3 + 4) = 128, and a difference of 0 gives the CTB the same size.
             f.minCbMinus3 = 4;
             f.diffMaxMinCb = 0;
         })},
        {"DPB of 17 pictures", with([](SpsFields& f) { f.maxDecPicBufferingMinus1 = 16; })},
        {"65 short-term sets", with([](SpsFields& f) {
             // The sets are written out in full, because the flag count MakeSps uses for predicted
             // ones fits three sets at most.
             f.predictedRps = false;
             f.numShortTermRps = 65;
         })},
        {"33 long-term pictures", with([](SpsFields& f) { f.numLongTerm = 33; })},
        {"cpb_cnt_minus1 32", with([](SpsFields& f) {
             f.hrd = true;
             f.cpbCntMinus1 = 32;
         })},
    };
    std::vector<uint8_t> good = MakeSps(SpsFields());
    for (const Case& c : cases) {
        H265BitstreamParser parser;
        std::vector<uint8_t> sps = MakeSps(c.fields);
        EXPECT_EQ(parser.ParseSps(sps.data(), uint32_t(sps.size())), -1) << c.what;
        EXPECT_TRUE(parser.Sps().empty()) << c.what;
        // In the cpb_cnt_minus1 case the timing of 25 stands in the unit before the refused count,
        // so the rate must not be taken over until the rest has been read.
        EXPECT_EQ(parser.FrameRate(), 30u) << c.what;
        EXPECT_EQ(parser.ParseSps(good.data(), uint32_t(good.size())), 0) << c.what;
    }

    H265BitstreamParser parser;
    std::vector<uint8_t> pps = MakePps(64, 0, false, 0);
    EXPECT_EQ(parser.ParsePps(pps.data(), uint32_t(pps.size())), -1);
    pps = MakePps(0, 16, false, 0);
    EXPECT_EQ(parser.ParsePps(pps.data(), uint32_t(pps.size())), -1);
    VpsFields vps;
    vps.maxLayerId = 63;
    std::vector<uint8_t> bytes = MakeVps(vps);
    EXPECT_EQ(parser.ParseVps(bytes.data(), uint32_t(bytes.size())), -1);
    vps.maxLayerId = 0;
    vps.numLayerSetsMinus1 = 1024;
    bytes = MakeVps(vps);
    EXPECT_EQ(parser.ParseVps(bytes.data(), uint32_t(bytes.size())), -1);
    EXPECT_TRUE(parser.Pps().empty());
    EXPECT_TRUE(parser.Vps().empty());
}

TEST(H265Parser, TruncatedAndHostileUnitsFail)
{
    SpsFields fields;
    // HRD parameters and a second sub-layer lengthen the unit, so the cuts fall into those parts
    // too.
    fields.hrd = true;
    fields.maxSubLayersMinus1 = 1;
    std::vector<uint8_t> sps = MakeSps(fields);
    VpsFields vpsFields;
    vpsFields.numLayerSetsMinus1 = 2;
    vpsFields.numUnitsInTick = 1;
    vpsFields.timeScale = 30;
    std::vector<uint8_t> vps = MakeVps(vpsFields);
    std::vector<uint8_t> pps = MakePps(5, 0, true, 3);
    // Each reading stops at least a byte before the end of its unit.
    for (uint32_t length = 0; length + 1 < sps.size(); ++length)
        EXPECT_EQ(H265BitstreamParser().ParseSps(sps.data(), length), -1) << "SPS length " << length;
    for (uint32_t length = 0; length + 1 < vps.size(); ++length)
        EXPECT_EQ(H265BitstreamParser().ParseVps(vps.data(), length), -1) << "VPS length " << length;
    for (uint32_t length = 0; length + 1 < pps.size(); ++length)
        EXPECT_EQ(H265BitstreamParser().ParsePps(pps.data(), length), -1) << "PPS length " << length;

    // Zero bits make every count all-ones; one bits make every flag set.
    for (uint8_t fill : {0x00, 0xFF}) {
        std::vector<uint8_t> unit(256, fill);
        H265BitstreamParser parser;
        EXPECT_EQ(parser.ParseVps(unit.data(), uint32_t(unit.size())), -1) << int(fill);
        EXPECT_EQ(parser.ParseSps(unit.data(), uint32_t(unit.size())), -1) << int(fill);
        EXPECT_EQ(parser.FrameRate(), 30u);
    }
}

// Clips encoded by ffmpeg at several sizes, profiles, chroma formats and croppings (tests/data).
TEST(H265Parser, ReadsParameterSetsAndSliceTypesOfRealEncodings)
{
    std::vector<FixtureLine> vpsLines = LoadParameterSetFixtures("h265-vps");
    std::vector<FixtureLine> spsLines = LoadParameterSetFixtures("h265-sps");
    std::vector<FixtureLine> ppsLines = LoadParameterSetFixtures("h265-pps");
    std::vector<FixtureLine> slices = LoadParameterSetFixtures("h265-slice");
    ASSERT_GE(spsLines.size(), 8u);
    // The lists are paired by index below, so the clips must stand in the same order in all three;
    // only the lengths are checked here.
    ASSERT_EQ(vpsLines.size(), spsLines.size());
    ASSERT_EQ(ppsLines.size(), spsLines.size());
    const std::string types = "BPI";  // slice_type 0 B, 1 P, 2 I
    unsigned slicesRead = 0;
    for (size_t i = 0; i < spsLines.size(); ++i) {
        const FixtureLine& sps = spsLines[i];
        H265BitstreamParser parser;
        ASSERT_EQ(ParseBytes([&](auto d, auto n) { return parser.ParseVps(d, n); }, vpsLines[i].bytes), 0)
            << sps.name;
        // Fields 0 and 1 hold the coded size, 2 and 3 the size after cropping, and 4 the frame
        // rate.
        uint32_t fps = std::stoul(sps.fields[4]);
        // x265 writes its timing into the VUI only.
        EXPECT_EQ(parser.FrameRate(), parser.Vps()[0].vps_timing_info_present_flag ? fps : 30u) << sps.name;
        ASSERT_EQ(ParseBytes([&](auto d, auto n) { return parser.ParseSps(d, n); }, sps.bytes), 0)
            << sps.name;
        EXPECT_EQ(parser.GetWidth(), std::stoul(sps.fields[0])) << sps.name;
        EXPECT_EQ(parser.GetHeight(), std::stoul(sps.fields[1])) << sps.name;
        const H265Sps& record = parser.Sps()[0];
        // Offsets count chroma units: a width of 648 with offsets adding up to 3 in 4:2:0 leaves
        // 648 - 2 * 3 = 642.
        EXPECT_EQ(record.pic_width_in_luma_samples -
                      parser.SubWidthC() * (record.conf_win_left_offset + record.conf_win_right_offset),
                  std::stoul(sps.fields[2]))
            << sps.name;
        EXPECT_EQ(record.pic_height_in_luma_samples -
                      parser.SubHeightC() * (record.conf_win_top_offset + record.conf_win_bottom_offset),
                  std::stoul(sps.fields[3]))
            << sps.name;
        EXPECT_EQ(parser.FrameRate(), fps) << sps.name;
        ASSERT_EQ(ParseBytes([&](auto d, auto n) { return parser.ParsePps(d, n); }, ppsLines[i].bytes), 0)
            << sps.name;

        for (const FixtureLine& slice : slices) {
            if (slice.name != sps.name) continue;
            H265SliceHeader header;
            // The first two bytes are the unit header; its type comes from the fixture's own
            // field.
            ASSERT_TRUE(parser.ParseSliceHeader(slice.bytes.data() + 2, uint32_t(slice.bytes.size() - 2),
                                                std::stoul(slice.fields[0]), header))
                << slice.name;
            // Ends the test before an unexpected type is used as an index into types.
            ASSERT_LT(header.slice_type, 3u);
            EXPECT_EQ(std::string(1, types[header.slice_type]), slice.fields[1]) << slice.name;
            ++slicesRead;
        }
    }
    // Without this, slice names that match no clip would let the test pass with no slice checked.
    EXPECT_GE(slicesRead, 40u);
}

TEST(H265Parser, TruncatedRealSpsFailsAtEveryLength)
{
    for (const FixtureLine& sps : LoadParameterSetFixtures("h265-sps")) {
        // A fresh parser for each length keeps the results independent. Cuts of one or two bytes
        // are not tried.
        for (uint32_t length = 0; length + 2 < sps.bytes.size(); ++length)
            EXPECT_EQ(H265BitstreamParser().ParseSps(sps.bytes.data(), length), -1)
                << sps.name << " " << length;
    }
}

}  // namespace
