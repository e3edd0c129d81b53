/*
 * Checks how the H.264 parser reads picture size, scaling lists and frame rate from sequence
 * parameter sets, and how it finds slices in byte-stream frames. Most inputs are built bit by bit:
 * a test changes a few SpsFields, MakeSps writes them in syntax order, and ParseSps reads the
 * bytes back. The last tests use fixtures from real encodings instead. A parser keeps its last
 * good SPS and frame rate between calls, so tests use a new parser wherever old values could hide
 * a failure, and reuse one where the carrying over is itself the subject.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BitWriter.h"
#include "ParameterSetFixtures.h"
#include "rtsp/H264BitstreamParser.h"

namespace {

// The fields of a hand-made SPS; the rest is written as 0 or absent.
struct SpsFields {
    uint32_t profile = 66;
    uint32_t spsId = 0;
    uint32_t chromaFormat = 1;  // written for the high profiles only
    bool scalingMatrix = false;
    uint32_t pocType = 0;
    uint32_t refFramesInCycle = 0;
    uint32_t maxRefFrames = 1;
    // The defaults give 120 x 16 = 1920 columns and 68 x 16 = 1088 rows; a crop has to remove 8
    // rows to reach 1080.
    uint32_t widthMbsMinus1 = 119;
    uint32_t heightMapUnitsMinus1 = 67;
    bool frameMbsOnly = true;
    // Counted in crop units, not pixels; the size of a unit depends on the chroma format and on
    // frameMbsOnly.
    uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
    bool timing = false;
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
    bool fixedFrameRate = false;
    bool nalHrd = false;
    uint32_t cpbCntMinus1 = 0;
};

// The format has no field markers, so a field left out or written out of order shifts everything
// behind it. Optional groups therefore follow the same conditions the parser applies.
std::vector<uint8_t> MakeSps(const SpsFields& f)
{
    BitWriter w;
    w.U(8, 0x67);  // forbidden_zero_bit, nal_ref_idc 3, nal_unit_type 7
    w.U(8, f.profile).U(8, 0).U(8, 40).UE(f.spsId);
    // With any other profile chromaFormat and scalingMatrix leave no trace in the bytes, so a test
    // that sets them must also pick one of these three.
    if (f.profile == 100 || f.profile == 122 || f.profile == 244) {
        w.UE(f.chromaFormat);
        if (f.chromaFormat == 3) w.Flag(false);
        w.UE(0).UE(0).Flag(false).Flag(f.scalingMatrix);
        if (f.scalingMatrix) {
            // List 0 present with delta_scale values 8 then 0s; the others absent.
            w.Flag(true).SE(8);
            for (int j = 1; j < 16; ++j) w.SE(0);
            // The loop starts at 1 because list 0 is already written; it adds 7 absent flags, or
            // 11 for 4:4:4, which has 12 lists.
            for (int i = 1; i < (f.chromaFormat == 3 ? 12 : 8); ++i) w.Flag(false);
        }
    }
    w.UE(0).UE(f.pocType);
    // Types 0 and 1 bring fields of their own. Type 2 has none, and the illegal type 3 is written
    // bare as well, for the test that expects its refusal.
    if (f.pocType == 0) w.UE(2);
    if (f.pocType == 1) {
        w.Flag(false).SE(-2).SE(1).UE(f.refFramesInCycle);
        for (uint32_t i = 0; i < f.refFramesInCycle; ++i) w.SE(int32_t(i));
    }
    w.UE(f.maxRefFrames).Flag(false).UE(f.widthMbsMinus1).UE(f.heightMapUnitsMinus1).Flag(f.frameMbsOnly);
    if (!f.frameMbsOnly) w.Flag(false);
    w.Flag(true);
    bool cropping = f.crop[0] || f.crop[1] || f.crop[2] || f.crop[3];
    w.Flag(cropping);
    if (cropping)
        for (uint32_t c : f.crop) w.UE(c);
    // The timing and the HRD both live in the optional VUI block, so either one switches it on.
    w.Flag(f.timing || f.nalHrd);
    if (f.timing || f.nalHrd) {
        w.Flag(false).Flag(false).Flag(false).Flag(false);
        w.Flag(f.timing);
        if (f.timing) w.U(32, f.numUnitsInTick).U(32, f.timeScale).Flag(f.fixedFrameRate);
        w.Flag(f.nalHrd);
        if (f.nalHrd) {
            w.UE(f.cpbCntMinus1).U(8, 0);
            // The count is stored less one, hence the inclusive bound: a value of 31 writes 32
            // entries.
            for (uint32_t i = 0; i <= f.cpbCntMinus1; ++i) w.UE(1000).UE(2000).Flag(false);
            w.U(20, 0);
        }
        w.Flag(false).Flag(false);  // vcl_hrd_parameters_present_flag, pic_struct_present_flag
        w.Flag(false);              // bitstream_restriction_flag
    }
    w.Trailing();
    return w.Bytes();
}

TEST(H264Sps, PictureSizeFromMacroblocksAndCropping)
{
    struct Case {
        const char* what;
        SpsFields fields;
        uint32_t width, height;
    };
    SpsFields progressive;
    // In progressive 4:2:0 a vertical crop unit is 2 rows: 1088 - 4 x 2 = 1080. The copies below
    // are taken after this line and inherit the crop.
    progressive.crop[3] = 4;
    SpsFields interlaced;
    interlaced.frameMbsOnly = false;
    // Interlaced map units cover two macroblock rows: (33 + 1) x 2 x 16 = 1088. The crop unit
    // doubles to 4 rows, so a crop of 2 again removes 8.
    interlaced.heightMapUnitsMinus1 = 33;
    interlaced.crop[3] = 2;
    SpsFields high422 = progressive;
    high422.profile = 122;
    high422.chromaFormat = 2;
    high422.crop[3] = 8;  // 4:2:2 crops in single rows
    SpsFields high444 = progressive;
    high444.profile = 244;
    high444.chromaFormat = 3;
    // 1920 - 6 = 1914 columns, where 4:2:0 units of two columns would give 1908.
    high444.crop[1] = 6;  // and single columns in 4:4:4
    high444.crop[3] = 8;
    SpsFields pocType1 = progressive;
    pocType1.pocType = 1;
    // All 40 must still be read from the bits, because the picture size comes after them and would
    // otherwise be decoded from the wrong place.
    pocType1.refFramesInCycle = 40;  // more offsets than the record keeps
    SpsFields scaling = progressive;
    scaling.profile = 100;
    scaling.scalingMatrix = true;
    const Case cases[] = {
        {"progressive, bottom crop 4", progressive, 1920, 1080},
        {"interlaced, bottom crop 2", interlaced, 1920, 1080},
        {"4:2:2", high422, 1920, 1080},
        {"4:4:4 profile 244", high444, 1914, 1080},
        {"pic_order_cnt_type 1 with 40 offsets", pocType1, 1920, 1080},
        {"scaling matrix", scaling, 1920, 1080},
    };
    for (const Case& c : cases) {
        // Most cases expect the same 1920x1080, so a shared parser could pass with the size of the
        // case before.
        H264BitstreamParser parser;
        std::vector<uint8_t> sps = MakeSps(c.fields);
        ASSERT_TRUE(parser.ParseSps(sps.data(), uint32_t(sps.size()))) << c.what;
        EXPECT_EQ(parser.GetWidth(), c.width) << c.what;
        EXPECT_EQ(parser.GetHeight(), c.height) << c.what;
    }
}

TEST(H264Sps, ScalingListStoredInZigZagOrder)
{
    SpsFields fields;
    // MakeSps writes no scaling lists for the default profile 66.
    fields.profile = 100;
    fields.scalingMatrix = true;
    H264BitstreamParser parser;
    std::vector<uint8_t> sps = MakeSps(fields);
    ASSERT_TRUE(parser.ParseSps(sps.data(), uint32_t(sps.size())));
    EXPECT_EQ(parser.Sps().seq_scaling_list_present_flag[0], 1u);
    EXPECT_EQ(parser.Sps().ScalingList4x4[0][0], 16u);  // 8 + 8, then kept
    EXPECT_EQ(parser.Sps().ScalingList4x4[0][15], 16u);
    // Only a first delta that brings the scale to 0 selects the default list; here it becomes 16.
    EXPECT_EQ(parser.Sps().UseDefaultScalingMatrixFlag[0], 0u);
}

TEST(H264Sps, FrameRateFromTimingSurvivesAnSpsWithout)
{
    SpsFields timed;
    timed.timing = true;
    timed.numUnitsInTick = 1000;
    timed.timeScale = 50000;
    timed.fixedFrameRate = true;
    H264BitstreamParser parser;
    EXPECT_EQ(parser.FrameRate(), 30u);
    std::vector<uint8_t> sps = MakeSps(timed);
    ASSERT_TRUE(parser.ParseSps(sps.data(), uint32_t(sps.size())));
    // One frame lasts two ticks: 50000 / (2 x 1000) = 25.
    EXPECT_EQ(parser.FrameRate(), 25u);
    EXPECT_TRUE(parser.FixedFrameRate());

    sps = MakeSps(SpsFields());
    ASSERT_TRUE(parser.ParseSps(sps.data(), uint32_t(sps.size())));
    EXPECT_EQ(parser.FrameRate(), 25u);
    EXPECT_TRUE(parser.FixedFrameRate());

    // A time scale below two ticks gives 1.
    timed.timeScale = 1500;
    sps = MakeSps(timed);
    ASSERT_TRUE(parser.ParseSps(sps.data(), uint32_t(sps.size())));
    // 1500 / 2000 is 0 in whole numbers, and the rate is raised to 1.
    EXPECT_EQ(parser.FrameRate(), 1u);

    // The HRD parameters after the timing are read through.
    timed.timeScale = 60000;
    timed.nalHrd = true;
    // The largest count that is accepted; the test of the limits shows 32 being refused.
    timed.cpbCntMinus1 = 31;
    sps = MakeSps(timed);
    ASSERT_TRUE(parser.ParseSps(sps.data(), uint32_t(sps.size())));
    // 60000 / 2000 = 30 equals the starting value too, but the parser held 1 before this call, so
    // the 30 was read from this SPS.
    EXPECT_EQ(parser.FrameRate(), 30u);
}

TEST(H264Sps, RefusesUnitsBeyondTheStandardsLimits)
{
    struct Case {
        const char* what;
        SpsFields fields;
    };
    SpsFields base;
    // Changes a copy, so each case departs from a valid SPS only in the fields its lambda names.
    auto with = [&](auto change) {
        SpsFields f = base;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"seq_parameter_set_id 32", with([](SpsFields& f) { f.spsId = 32; })},
        {"chroma_format_idc 4", with([](SpsFields& f) {
             // Without a high profile the chroma format would not be written and the unit would be
             // valid.
             f.profile = 100;
             f.chromaFormat = 4;
         })},
        {"pic_order_cnt_type 3", with([](SpsFields& f) { f.pocType = 3; })},
        {"256 offsets in the cycle", with([](SpsFields& f) {
             f.pocType = 1;
             f.refFramesInCycle = 256;
         })},
        {"max_num_ref_frames 17", with([](SpsFields& f) { f.maxRefFrames = 17; })},
        {"1056 macroblocks wide", with([](SpsFields& f) { f.widthMbsMinus1 = 1055; })},
        {"interlaced 1056 macroblocks high", with([](SpsFields& f) {
             f.frameMbsOnly = false;
             // (527 + 1) x 2 = 1056 macroblock rows: the limit applies to the doubled height, not
             // to the 528 map units in the bits.
             f.heightMapUnitsMinus1 = 527;
         })},
        {"crop of the whole width", with([](SpsFields& f) {
             // Each unit is 2 columns, so 480 + 480 units remove 1920 columns and leave no
             // picture.
             f.crop[0] = 480;
             f.crop[1] = 480;
         })},
        {"cpb_cnt_minus1 32", with([](SpsFields& f) {
             f.timing = true;
             f.nalHrd = true;
             f.cpbCntMinus1 = 32;
         })},
    };
    SpsFields timed;
    timed.timing = true;
    timed.numUnitsInTick = 1;
    timed.timeScale = 100;
    std::vector<uint8_t> good = MakeSps(timed);
    for (const Case& c : cases) {
        H264BitstreamParser parser;
        ASSERT_TRUE(parser.ParseSps(good.data(), uint32_t(good.size())));
        std::vector<uint8_t> sps = MakeSps(c.fields);
        EXPECT_FALSE(parser.ParseSps(sps.data(), uint32_t(sps.size()))) << c.what;
        // The last good SPS stays in force.
        EXPECT_EQ(parser.GetWidth(), 1920u) << c.what;
        // The good SPS gives 100 / (2 x 1) = 50, which is neither the starting 30 nor a rate any
        // refused unit carries.
        EXPECT_EQ(parser.FrameRate(), 50u) << c.what;
    }
}

TEST(H264Sps, TruncatedUnitsFailAtEveryLength)
{
    // Scaling lists, offsets, cropping, timing and HRD are all switched on, so that the cuts fall
    // inside each of them.
    SpsFields fields;
    fields.profile = 100;
    fields.scalingMatrix = true;
    fields.pocType = 1;
    fields.refFramesInCycle = 3;
    fields.crop[3] = 4;
    fields.timing = true;
    fields.numUnitsInTick = 1;
    fields.timeScale = 50;
    fields.nalHrd = true;
    std::vector<uint8_t> sps = MakeSps(fields);
    // The HRD ends 4 bits before the last byte's trailing bits; every shorter unit is cut.
    for (uint32_t length = 0; length + 1 < sps.size(); ++length) {
        H264BitstreamParser parser;
        EXPECT_FALSE(parser.ParseSps(sps.data(), length)) << "length " << length;
        // The full unit has a rate of 50 / 2 = 25. A cut behind the timing fields must not let
        // that value through, so the starting 30 has to remain.
        EXPECT_EQ(parser.FrameRate(), 30u);
    }
    H264BitstreamParser parser;
    EXPECT_TRUE(parser.ParseSps(sps.data(), uint32_t(sps.size())));
}

TEST(H264Sps, HostileBytesEndQuickly)
{
    // All zeros: Exp-Golomb prefixes that never end.
    std::vector<uint8_t> zeros(64, 0x00);
    // Keeps the unit type at 7, so the parser goes on into the zeros instead of refusing the
    // header.
    zeros[0] = 0x67;
    H264BitstreamParser parser;
    EXPECT_FALSE(parser.ParseSps(zeros.data(), uint32_t(zeros.size())));
    // All ones: every flag set, every ue(v) 0 and every 32-bit tick count 0xFFFFFFFF; a legal
    // 16x16 picture whose frame rate comes out as 1.
    std::vector<uint8_t> ones(64, 0xFF);
    ones[0] = 0x67;
    EXPECT_TRUE(parser.ParseSps(ones.data(), uint32_t(ones.size())));
    // A width code of 0 means one macroblock, 16 pixels, and the crop values of 0 take nothing
    // away.
    EXPECT_EQ(parser.GetWidth(), 16u);
    EXPECT_EQ(parser.GetHeight(), 16u);
    EXPECT_EQ(parser.FrameRate(), 1u);
    // The low five bits of 0x68 are 8, a PPS, and ParseSps takes type 7 only.
    const uint8_t notSps[] = {0x68, 0xEE, 0x3C, 0x80};
    EXPECT_FALSE(parser.ParseSps(notSps, sizeof(notSps)));
}

TEST(H264FrameWalk, ReportsIdrSlicesOnceAnSpsWasRead)
{
    std::vector<uint8_t> sps = MakeSps(SpsFields());
    // 0x88 is 1 0001000 in bits: ue(v) 0, then ue(v) 7. The parser reports the type modulo 5, so 7
    // becomes 2; in the P slice below 5 becomes 0.
    const std::vector<uint8_t> idr = {0x65, 0x88, 0x84};  // first_mb_in_slice 0, slice_type 7 (I)
    const std::vector<uint8_t> p = {0x41, 0x9A, 0x00};    // first_mb_in_slice 0, slice_type 5 (P)
    auto annexB = [](std::initializer_list<const std::vector<uint8_t>*> units, bool threeByte = false) {
        std::vector<uint8_t> out;
        for (const std::vector<uint8_t>* unit : units) {
            if (!threeByte) out.push_back(0);
            out.insert(out.end(), {0, 0, 1});
            out.insert(out.end(), unit->begin(), unit->end());
        }
        return out;
    };
    H264BitstreamParser parser;
    // 99 is no slice type, so a value the parser fails to write shows up.
    uint32_t sliceType = 99;
    std::vector<uint8_t> frame = annexB({&idr});
    EXPECT_FALSE(parser.ParseFrame(frame.data(), uint32_t(frame.size()), sliceType));  // no SPS yet
    // The slice type is delivered even when the result is false; the result needs an IDR slice and
    // an SPS.
    EXPECT_EQ(sliceType, 2u);

    frame = annexB({&sps, &idr}, true);
    EXPECT_FALSE(parser.ParseFrame(frame.data(), uint32_t(frame.size()), sliceType));  // 3-byte start codes
    EXPECT_FALSE(parser.SpsSeen());

    frame = annexB({&sps, &idr});
    EXPECT_TRUE(parser.ParseFrame(frame.data(), uint32_t(frame.size()), sliceType));
    EXPECT_TRUE(parser.SpsSeen());
    EXPECT_EQ(sliceType, 2u);
    EXPECT_EQ(parser.GetWidth(), 1920u);

    frame = annexB({&p});
    // An SPS is known by now, but a P slice is no IDR slice.
    EXPECT_FALSE(parser.ParseFrame(frame.data(), uint32_t(frame.size()), sliceType));
    EXPECT_EQ(sliceType, 0u);

    // An SPS cut by the next start code is not read, and the slice after it still counts.
    H264BitstreamParser fresh;
    // Six bytes are 48 bits. The first 32 hold header, profile, constraints and level, the next 10
    // lead up to the width, and the cut falls inside its 13-bit code.
    std::vector<uint8_t> cut(sps.begin(), sps.begin() + 6);
    frame = annexB({&cut, &idr});
    EXPECT_FALSE(fresh.ParseFrame(frame.data(), uint32_t(frame.size()), sliceType));
    EXPECT_FALSE(fresh.SpsSeen());
}

// Clips encoded by ffmpeg at several sizes, profiles and croppings (tests/data).
TEST(H264Sps, ReadsParameterSetsOfRealEncodings)
{
    std::vector<FixtureLine> lines = LoadParameterSetFixtures("h264-sps");
    // A short or empty fixture list would otherwise let the loop below pass without testing much.
    ASSERT_GE(lines.size(), 9u);
    for (const FixtureLine& line : lines) {
        // A frame rate outlives an SPS without timing, so a shared parser would carry one clip's
        // rate into the next.
        H264BitstreamParser parser;
        ASSERT_TRUE(parser.ParseSps(line.bytes.data(), uint32_t(line.bytes.size()))) << line.name;
        EXPECT_EQ(parser.GetWidth(), std::stoul(line.fields[0])) << line.name;
        EXPECT_EQ(parser.GetHeight(), std::stoul(line.fields[1])) << line.name;
        EXPECT_EQ(parser.FrameRate(), std::stoul(line.fields[2])) << line.name;
    }
}

TEST(H264FrameWalk, SliceTypesOfRealEncodings)
{
    std::vector<FixtureLine> lines = LoadParameterSetFixtures("h264-au");
    ASSERT_GE(lines.size(), 50u);
    const std::string types = "PBI";  // slice_type mod 5: 0 P, 1 B, 2 I
    for (const FixtureLine& line : lines) {
        H264BitstreamParser parser;
        uint32_t sliceType = 99;
        bool idr = parser.ParseFrame(line.bytes.data(), uint32_t(line.bytes.size()), sliceType);
        // Has to stop the test here, since the value indexes the three letters of types on the
        // next line.
        ASSERT_LT(sliceType, 3u) << line.name;
        EXPECT_EQ(std::string(1, types[sliceType]), line.fields[0]) << line.name;
        EXPECT_EQ(idr, line.fields[0] == "I") << line.name;
    }
}

}  // namespace
