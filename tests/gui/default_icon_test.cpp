// The compiled-in default window icon holds exactly the pixels of icons/32x32.png.
#include "context/asset_table.h"
#include "shell/gobject_ptr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// 4096 bytes is 32 rows of 32 pixels at 4 bytes each, so the icon is RGBA. That is why the file
// must have an alpha channel.
TEST(DefaultWindowIcon, HoldsThePixelsOfTheIconFile) {
    const std::string path = std::string(TAVIMOR_SOURCE_DIR) + "/icons/32x32.png";
    auto file =
        shell::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
    ASSERT_TRUE(file);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(file.get()));
    ASSERT_EQ(gdk_pixbuf_get_width(file.get()), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(file.get()), 32);

    const shell::Icon icon = context::default_window_icon();
    ASSERT_EQ(icon.rgba.size(), 4096u);
    const int rowstride = gdk_pixbuf_get_rowstride(file.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(file.get());
    for (int row = 0; row < 32; ++row) {
        // Each row is located by rowstride, because a pixbuf row may be padded past its 128 pixel
        // bytes. Only those 128 bytes are compared against the icon.
        const auto expected = std::span(pixels + row * rowstride, 128);
        EXPECT_TRUE(std::ranges::equal(icon.rgba.subspan(row * 128, 128), expected))
            << "row " << row;
    }
}

} // namespace
