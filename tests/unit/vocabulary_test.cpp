#include "rtsp/Vocabulary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The plug-in identity numbers its OEM rows by this list.
TEST(Vocabulary, OemBrandsAreTheFiveRowsWithoutTheMaker)
{
    ASSERT_EQ(sizeof(OemBrandNames) / sizeof(OemBrandNames[0]), 5u);
    for (const char* brand : OemBrandNames) {
        EXPECT_NE(std::string(brand), VendorRavik);
        EXPECT_NE(std::string(brand), VendorLumetra);
    }
    EXPECT_EQ(RateControlNames.count(2), 0u);
}

}  // namespace
