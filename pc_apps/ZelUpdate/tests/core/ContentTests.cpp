// The carried images and the contents layout.
#include <gtest/gtest.h>

#include "content/Contents.h"

namespace zel {
namespace {

class CarriedImages : public ::testing::Test {
protected:
    void SetUp() override { DecodeImageTexts(images); }
    ContentsBuffer images{};
};

TEST_F(CarriedImages, TextsAreWellFormed) {
    for (const std::string_view text : ContentImageText) {
        ASSERT_EQ(text.size(), 65534u);
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string_view::npos);
    }
}

TEST_F(CarriedImages, MarkerIsKeyXorMaskAndNeverBlank) {
    for (std::size_t r = 0; r < CONTENT_REGION_COUNT; ++r) {
        const std::size_t base = r * CONTENT_REGION_SIZE;
        EXPECT_EQ(images[base + REGION_MARKER], images[base + REGION_VERSION_KEY] ^ REGION_MARKER_MASK) << r;
        EXPECT_NE(images[base + REGION_MARKER], REGION_BLANK_MARKER) << r;
    }
}

TEST_F(CarriedImages, LastByteComesFromTheLastTwoDigits) {
    for (std::size_t r = 0; r < CONTENT_REGION_COUNT; ++r) {
        const std::string_view text = ContentImageText[r];
        const unsigned expected = std::stoul(std::string(text.substr(65532, 2)), nullptr, 16);
        EXPECT_EQ(images[r * CONTENT_REGION_SIZE + 32766], expected) << r;
    }
}

TEST_F(CarriedImages, CarryTheirVersionsAndAFirmwareLikePayload) {
    EXPECT_EQ(FormatVersion(RegionVersion(images, 0)), "V2.7");
    EXPECT_EQ(FormatVersion(RegionVersion(images, 1)), "V1.12");
    EXPECT_EQ(FormatVersion(RegionVersion(images, 2)), "V3.0");
    for (std::size_t r = 0; r < CONTENT_REGION_COUNT; ++r) {
        const auto begin = images.begin() + static_cast<std::ptrdiff_t>(r * CONTENT_REGION_SIZE);
        const auto distinct = std::count_if(begin, begin + 4096, [](std::uint8_t b) { return b != 0 && b != 0xFF; });
        EXPECT_GT(distinct, 2048) << "region " << r << " looks empty";
    }
}

TEST(DecodeImageText, HighDigitFirstEitherCase) {
    std::array<std::uint8_t, CONTENT_REGION_SIZE> region{};
    region.fill(0x11);
    DecodeImageText("0aF09b", region);
    EXPECT_EQ(region[0], 0x0A);
    EXPECT_EQ(region[1], 0xF0);
    EXPECT_EQ(region[2], 0x9B);
    EXPECT_EQ(region[3], 0x11);  // nothing beyond the text
}

TEST(Versions, FormatAndOrder) {
    struct Case {
        Version version;
        const char* text;
    };
    for (const Case& c : {Case{{1, 10}, "V1.10"}, Case{{0, 0}, "V0.0"}, Case{{255, 255}, "V255.255"}, Case{{2, 7}, "V2.7"}})
        EXPECT_EQ(FormatVersion(c.version), c.text);
    // Numbers, not texts, are compared; the major number decides first.
    EXPECT_GT((Version{1, 10}.ComparisonValue()), (Version{1, 9}.ComparisonValue()));
    EXPECT_GT((Version{2, 0}.ComparisonValue()), (Version{1, 255}.ComparisonValue()));
}

TEST(Versions, AllZeroRegionIsV00AndNotBlank) {
    ContentsBuffer zero{};
    EXPECT_EQ(FormatVersion(RegionVersion(zero, 1)), "V0.0");
    EXPECT_NE(zero[CONTENT_REGION_SIZE + REGION_MARKER], REGION_BLANK_MARKER);
}

TEST(Versions, ReadThroughTheKeyByte) {
    ContentsBuffer contents{};
    const std::size_t base = 2 * CONTENT_REGION_SIZE;
    contents[base + REGION_VERSION_KEY] = 0xA5;
    contents[base + REGION_VERSION_MAJOR] = 4 ^ 0xA5;
    contents[base + REGION_VERSION_MINOR] = 17 ^ 0xA5;
    EXPECT_EQ(RegionVersion(contents, 2), (Version{4, 17}));
}

}  // namespace
}  // namespace zel
