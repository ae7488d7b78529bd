#pragma once
// A view manager of plain views for the tests of the code that switches views: the viewer's
// own views need the viewer's library.

#include "src/Main/views.hpp"

#include <vector>

class FakeView : public AVViewInterface
{
public:
    double getHeadingOffset_deg() const override { return headingOffset; }
    void setHeadingOffset_deg(double degrees) override { headingOffset = degrees; }
    double getHeading_deg() const override { return heading; }
    double headingOffset = 0;
    double heading = 0;
};

class FakeViewMgr : public AVViewMgrInterface
{
public:
    void update(double) override {}
    AVViewInterface* current_view() override { return views.empty() ? nullptr : &views[current]; }
    void step_next_view() override
    {
        if (!views.empty())
            current = (current + 1) % views.size();
    }
    void step_prev_view() override
    {
        if (!views.empty())
            current = (current + views.size() - 1) % views.size();
    }
    void addView() { views.emplace_back(); }
    std::vector<FakeView> views;
    size_t current = 0;
};
