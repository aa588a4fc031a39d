// The shipped pictures and icons have the layout the program and the resource
// compiler expect. LoadImageA scales a picture of any size without a word, so a
// wrong size shows up only as a blurred window; these checks catch it here.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Tests run from the build directory, so files are found from the source tree's path the build gives. Not
// from __FILE__: a compiler cache may have made it relative to wherever the compiler ran.
std::string source_path(const char *relative)
{
    return std::string(TORVA_SOURCE_DIR) + "/" + relative;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le16(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8));
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return le16(b, at) | (le16(b, at + 2) << 16);
}

int32_t le32_signed(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<int32_t>(le32(b, at));
}

size_t row_bytes(uint32_t width, uint32_t bits)
{
    return ((width * bits + 31) / 32) * 4;
}

const size_t FILE_HEADER = 14;
const size_t INFO_HEADER = 40;

struct picture_case {
    std::string file;
    int32_t width;
    int32_t height;
};

// The pictures as the window paints them, from the list its build reads too.
std::vector<picture_case> painted_pictures()
{
    std::vector<picture_case> pictures;
    std::ifstream list(source_path("bitmaps/pictures.tsv"));
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        picture_case c;
        int x = 0, y = 0;
        if (fields >> c.file >> x >> y >> c.width >> c.height)
            pictures.push_back(c);
    }
    return pictures;
}

TEST(ArtFiles, PicturesAreUncompressedBottomUp24BitBitmapsOfTheirPaintedSize)
{
    const std::vector<picture_case> pictures = painted_pictures();
    ASSERT_EQ(pictures.size(), 4u) << "the window paints four pictures";
    for (const picture_case &c : pictures) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> b = read_file(source_path(("bitmaps/" + c.file).c_str()));
        ASSERT_GE(b.size(), FILE_HEADER + INFO_HEADER);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(le32(b, 2), b.size());
        const uint32_t pixels_at = le32(b, 10);
        EXPECT_EQ(le32(b, 14), INFO_HEADER);
        EXPECT_EQ(le32_signed(b, 18), c.width);
        EXPECT_EQ(le32_signed(b, 22), c.height) << "a negative height would be top-down";
        EXPECT_EQ(le16(b, 26), 1u);
        EXPECT_EQ(le16(b, 28), 24u);
        EXPECT_EQ(le32(b, 30), 0u) << "BI_RGB";
        EXPECT_GE(b.size(), pixels_at + row_bytes(static_cast<uint32_t>(c.width), 24) * static_cast<uint32_t>(c.height));
    }
}

TEST(ArtFiles, LogoBackgroundIsTheWindowColour)
{
    std::vector<uint8_t> b = read_file(source_path("bitmaps/torva_5.bmp"));
    ASSERT_GE(b.size(), 54u + 3u);
    const size_t first_pixel = le32(b, 10); // bottom-left corner, stored blue first
    ASSERT_GE(b.size(), first_pixel + 3);
    EXPECT_EQ(b[first_pixel + 0], 200);
    EXPECT_EQ(b[first_pixel + 1], 208);
    EXPECT_EQ(b[first_pixel + 2], 212);
}

struct icon_case {
    const char *file;
    uint32_t size;
    uint32_t bits;
};

const icon_case ICONS[] = {
    {"windows/res/torva.ico", 32, 32},
    {"windows/res/torva_small.ico", 16, 8},
};

TEST(ArtFiles, IconsHoldOneBitmapImageWithItsMask)
{
    const size_t directory = 6;
    const size_t entry = 16;
    for (const icon_case &c : ICONS) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> b = read_file(source_path(c.file));
        ASSERT_GE(b.size(), directory + entry + INFO_HEADER);
        EXPECT_EQ(le16(b, 0), 0u);
        EXPECT_EQ(le16(b, 2), 1u) << "type 1 is an icon";
        EXPECT_EQ(le16(b, 4), 1u) << "one image";
        EXPECT_EQ(b[6], c.size);
        EXPECT_EQ(b[7], c.size);
        EXPECT_EQ(le16(b, 10), 1u);
        EXPECT_EQ(le16(b, 12), c.bits);
        const uint32_t image_bytes = le32(b, 14);
        const uint32_t image_at = le32(b, 18);
        ASSERT_EQ(static_cast<size_t>(image_at) + image_bytes, b.size());

        EXPECT_EQ(le32(b, image_at), INFO_HEADER);
        EXPECT_EQ(le32(b, image_at + 4), c.size);
        EXPECT_EQ(le32(b, image_at + 8), 2 * c.size) << "colour image and mask stacked";
        EXPECT_EQ(le16(b, image_at + 14), c.bits);
        EXPECT_EQ(le32(b, image_at + 16), 0u) << "BI_RGB";

        const size_t palette = c.bits <= 8 ? (size_t{1} << c.bits) * 4 : 0;
        const size_t colour = row_bytes(c.size, c.bits) * c.size;
        const size_t mask = row_bytes(c.size, 1) * c.size;
        EXPECT_EQ(image_bytes, INFO_HEADER + palette + colour + mask);

        // The mask is stored bottom-up too; its last row is the icon's top row.
        const size_t top_mask_row = image_at + INFO_HEADER + palette + colour + mask - row_bytes(c.size, 1);
        EXPECT_TRUE(b[top_mask_row] & 0x80) << "top-left corner must be transparent";
    }
}

} // namespace
