// A KLN89 on a small navigation cache of the test's own, its plans emptied, drawing into a
// 158 x 40 area; helpers to show a page, redraw it from the state the test left and read
// the text of its fields by row.
#pragma once

#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Instrumentation/dclgps/tests/unit_fixture.hpp"

#include "src/Cockpit/panel/raster_area.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kln89test {

class UnitPageTest : public gpstest::UnitTest
{
protected:
    void SetUp() override
    {
        UnitTest::SetUp();
        area = std::make_shared<RasterArea2D>(158, 40, 158, 40, 0, 0);
    }
    /// Made after the test has filled its cache (the approach table resolves its fixes then).
    KLN89& start()
    {
        kln89 = new KLN89(area);
        kln89->bind();
        kln89->init();
        for (auto& plan : kln89->_flightPlans)
            plan->waypoints.clear();
        kln89->OrientateToActiveFlightPlan();
        kln89->update(0.0);
        return *kln89;
    }
    void TearDown() override
    {
        avSetBool("/instrumentation/kln89/scan-pull", false);
        if (kln89)
            kln89->unbind();
        kln89.reset();
        UnitTest::TearDown();
    }
    KLN89& u() { return *kln89; }
    template <typename Page>
    Page& page(int index)
    {
        return static_cast<Page&>(*kln89->_pages[std::size_t(index)]);
    }
    void show(int index, int subPage = 0)
    {
        kln89->_curPage = index;
        kln89->_activePage = kln89->_pages[std::size_t(index)].get();
        kln89->_activePage->_subPage = subPage;
    }
    /// The cursor turned on (or off) as the CRSR button does on the shown page.
    void cursor(bool on = true)
    {
        kln89->_cursorActive = on ? 1 : 0;
        kln89->activePage()->CrsrPressed();
    }
    /// The active page drawn again, outside the blank phase unless asked.
    void redraw(double dt = 0.0, bool blank = false)
    {
        kln89->_blink = blank;
        kln89->beginFrame();
        kln89->activePage()->Update(dt);
    }
    std::string right(int row) { return kln89->frameText(2, row).substr(0, 16); }
    std::string left(int row) { return kln89->frameText(1, row).substr(0, 6); }
    /// The right field's rows from the top, trailing blanks removed.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (int r = 3; r >= 0; --r) {
            std::string s = right(r);
            s.erase(s.find_last_not_of(' ') + 1);
            out.push_back(s);
        }
        return out;
    }
    void clock(int hour, int minute)
    {
        avSetString("/instrumentation/clock/indicated-hour", std::to_string(hour));
        avSetString("/instrumentation/clock/indicated-min", std::to_string(minute));
    }

    std::shared_ptr<RasterArea2D> area;
    KSSharedPtr<KLN89> kln89;
};

} // namespace kln89test
