/*
 * Runs tidyNavaidName() over a table of raw names: capitals become title case, known abbreviations
 * are written out, bracketed single letters and spare spaces are dropped, VORTAC and NDB-DME stay
 * in capitals, and blank names become empty.
 */
#include "src/Launcher/location/tidy_name.hpp"

#include <gtest/gtest.h>

TEST(TidyNavaidNameTest, Table)
{
    const struct { const char* in; const char* out; } cases[] = {
        {"LONDON HEATHROW", "London Heathrow"},
        {"BOSTON LOGAN INTL", "Boston Logan International"},
        {"ST.  JOHNS CO MUNI [H]", "St. Johns County Municipal"},
        {"KEFLAVIK VORTAC", "Keflavik VORTAC"},
        {"VANCOUVER INTL", "Vancouver International"},
        {"SMITH FLD MEM RGNL CTR", "Smith Field Memorial Regional Center"},
        {"ALBURY (NSW) NDB-DME", "Albury (New South Wales) NDB-DME"},
        {"OLD MUN [X] [S]", "Old Municipal"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tidyNavaidName(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}
