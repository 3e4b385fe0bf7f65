/*
 * Takes one extension through the registry from unknown to registered, replaced and removed,
 * beside a bitmap entry that needs no registration here.
 */
#include <gtest/gtest.h>

#include "image/GraphicRegistry.h"

using namespace skorvan;

TEST(GraphicRegistry, BitmapIsThereAndCodecsEnterAndLeave) {
    auto bmp = CreateGraphicFor(".BMP");
    ASSERT_NE(bmp, nullptr);
    EXPECT_STREQ(bmp->ClassName(), "TBitmap");

    EXPECT_EQ(CreateGraphicFor("xyz"), nullptr);
    RegisterGraphicClass(".XYZ", "Test Images", [] { return std::unique_ptr<TGraphic>(new TBitmap); });
    // Case and the leading dot do not matter: ".XYZ" answers to "xyz".
    EXPECT_NE(CreateGraphicFor("xyz"), nullptr);
    RegisterGraphicClass("xyz", "Replaced", nullptr);  // an extension entered again replaces
    int entries = 0;
    // Walks the whole list, since a lookup could not reveal a duplicate.
    for (const TGraphicClass& c : GraphicClasses())
        if (c.Extension == "xyz") {
            ++entries;
            EXPECT_EQ(c.Description, "Replaced");
        }
    EXPECT_EQ(entries, 1);
    UnregisterGraphicClass("XYZ");
    EXPECT_EQ(CreateGraphicFor("xyz"), nullptr);
}
