/*
 * Checks the hints that point at parts of a launcher page: how a controller orders its anchors,
 * where the balloon goes for each arrow, which page may show its hints, and how a moving anchor
 * hides the balloon for a while. Most tests build anchors with the fixture's helper, hand them to
 * a controller with addTip() and, where the active state matters, name the page with setScopeId()
 * afterwards. Controllers compete for one active place, and closed pages are kept in QSettings, so
 * the order of these calls decides the outcome.
 */
#include "src/Launcher/tests/launcher_test_support.hpp"

#include "src/Launcher/launcher_app.hpp"
#include "src/Launcher/qml_module.hpp"
#include "src/Launcher/tests/quick_test_runner.hpp"
#include "src/Launcher/tips.hpp"

#include <QPolygonF>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using avtest::LauncherTest;

class TipsTest : public LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        // As in the launcher, the types are registered before any anchor looks for its scope.
        aerovane::launcher::registerQmlModule();
        // A static switch, on for each test and off again in TearDown(), so it does not leak into
        // other tests.
        GettingStartedTip::setTipsAllowed(true);
    }
    void TearDown() override
    {
        GettingStartedTip::setTipsAllowed(false);
        LauncherTest::TearDown();
    }
    // Builds an anchor owned by the fixture and returns a plain pointer. The pointer stays valid
    // when `anchors` grows, because the vector moves the owners and not the anchors themselves.
    GettingStartedTip* anchor(const char* id, const char* next = "",
                              GettingStartedTip::Arrow arrow = GettingStartedTip::LeftCenter)
    {
        anchors.push_back(std::make_unique<GettingStartedTip>());
        GettingStartedTip* tip = anchors.back().get();
        tip->setTipId(QString::fromLatin1(id));
        tip->setNextTip(QString::fromLatin1(next));
        tip->setArrow(arrow);
        return tip;
    }
    static QStringList order(const GettingStartedTipsController& controller)
    {
        QStringList ids;
        for (const GettingStartedTip* tip : controller.tips())
            ids << tip->tipId();
        return ids;
    }
    // Lives until the fixture is destroyed, and so longer than the controllers and items that are
    // locals of a test body.
    std::vector<std::unique_ptr<GettingStartedTip>> anchors;
};

TEST_F(TipsTest, AnchorsAreOrderedByTheirDirectChainOnly)
{
    GettingStartedTipsController pair;
    GettingStartedTip* y = anchor("y");
    GettingStartedTip* x = anchor("x", "y");
    EXPECT_TRUE(pair.addTip(y));
    // x names y as its next hint, so it is put before y although it was added later.
    EXPECT_TRUE(pair.addTip(x));
    EXPECT_EQ(order(pair), QStringList({"x", "y"}));
    EXPECT_FALSE(pair.addTip(x));          // the same anchor again
    EXPECT_FALSE(pair.addTip(anchor("y"))); // an id already listed
    EXPECT_EQ(pair.count(), 2);

    GettingStartedTipsController chain;
    GettingStartedTip* c = anchor("c");
    GettingStartedTip* a = anchor("a", "b");
    GettingStartedTip* b = anchor("b", "c");
    for (GettingStartedTip* tip : {c, a, b})
        chain.addTip(tip);
    // Traced: c is alone; a names b, which is not listed yet, so a goes behind c; b names c and
    // goes right before it. The earlier a is not moved in front of b, although a names b as its
    // next.
    EXPECT_EQ(order(chain), QStringList({"b", "c", "a"}));

    // The index stays within the list; removing the current hint at 0 keeps 0.
    chain.setIndex(10);
    // Three anchors are listed, so 10 is cut to the last index, 2, and -5 below to 0.
    EXPECT_EQ(chain.index(), 2);
    chain.setIndex(-5);
    EXPECT_EQ(chain.index(), 0);
    chain.removeTip(b);
    EXPECT_EQ(chain.index(), 0);
    // With b gone, c has moved up to index 0 and becomes the current hint.
    EXPECT_EQ(chain.tip(), c);
    GettingStartedTipsController empty;
    empty.setIndex(4);
    // An empty list keeps index 0, so index 0 alone does not prove that there is a current hint;
    // tip() is null here.
    EXPECT_EQ(empty.index(), 0);
    EXPECT_EQ(empty.tip(), nullptr);
}

TEST_F(TipsTest, TheBalloonIsPlacedByItsArrow)
{
    struct Case {
        GettingStartedTip::Arrow arrow;
        // Position is relative to the point the arrow marks. For BottomRight the balloon is 300
        // wide with the arrow 30 from its right edge, so x is -(300 - 30) = -270; its height is
        // the text's 60 plus 20 for the arrow, so y is -80.
        QRectF geometry;
        QRectF content;
    };
    const Case cases[] = {
        {GettingStartedTip::LeftCenter, {0, -30, 300, 60}, {20, 0, 280, 200}},
        {GettingStartedTip::TopCenter, {-150, 0, 300, 80}, {0, 20, 300, 200}},
        {GettingStartedTip::BottomRight, {-270, -80, 300, 80}, {0, 0, 300, 200}},
        {GettingStartedTip::TopRight, {-270, 0, 300, 80}, {0, 20, 300, 200}},
        {GettingStartedTip::TopLeft, {-30, 0, 300, 80}, {0, 20, 300, 200}},
        {GettingStartedTip::RightCenter, {-320, -30, 300, 60}, {0, 0, 280, 200}},
        {GettingStartedTip::LeftTop, {0, 0, 300, 60}, {0, 0, 300, 200}},
        {GettingStartedTip::NoArrow, {-150, -30, 300, 60}, {0, 0, 300, 200}},
    };
    for (const Case& c : cases) {
        GettingStartedTipsController controller;
        controller.addTip(anchor("tip", "", c.arrow));
        // The 60 enters the balloon's height, while the content rectangle keeps a height of 200
        // whatever the text needs.
        controller.setActiveTipHeight(60);
        EXPECT_EQ(controller.tipGeometry(), c.geometry) << int(c.arrow);
        EXPECT_EQ(controller.contentGeometry(), c.content) << int(c.arrow);
    }
    GettingStartedTipsController none;
    EXPECT_TRUE(none.tipGeometry().isNull());

    const QRectF box(0, 0, 300, 80);
    // Seven points: the arrow's tip, its two base corners and the four corners of the body. For
    // TopCenter the tip is at x = 150, half of 300, the base runs from 130 to 170, and the body
    // starts 20 lower.
    EXPECT_EQ(TipBackgroundBox::pathFromArrowAndGeometry(GettingStartedTip::TopCenter, box),
              QPolygonF({{150, 0}, {170, 20}, {300, 20}, {300, 80}, {0, 80}, {0, 20}, {130, 20}}));
    // Here the tip is at x = 300 - 30 = 270 on the lower edge, and the body ends 20 above it at y
    // = 60.
    EXPECT_EQ(TipBackgroundBox::pathFromArrowAndGeometry(GettingStartedTip::BottomRight, box),
              QPolygonF({{270, 80}, {290, 60}, {300, 60}, {300, 0}, {0, 0}, {0, 60}, {250, 60}}));
    EXPECT_EQ(TipBackgroundBox::pathFromArrowAndGeometry(GettingStartedTip::NoArrow, box).size(), 4);
    EXPECT_TRUE(TipBackgroundBox::pathFromArrowAndGeometry(GettingStartedTip::BottomCenter, box).isEmpty());
}

TEST_F(TipsTest, AClosedPageStaysClosedUntilTheTipsAreReset)
{
    QSettings().setValue("GettingStarted-DontShow/summary", true);
    {
        GettingStartedTipsController summary;
        summary.addTip(anchor("one"));
        // The scope id selects the stored mark to look up, so the mark written above keeps this
        // page inactive.
        summary.setScopeId("summary");
        EXPECT_FALSE(summary.isActive());
        // The first page whose sequence is not closed holds the screen.
        GettingStartedTipsController aircraft, settings;
        aircraft.addTip(anchor("two"));
        settings.addTip(anchor("three"));
        // The order of these two calls decides which page becomes active: the first takes the
        // place, the second has to wait.
        aircraft.setScopeId("aircraft");
        settings.setScopeId("settings");
        EXPECT_TRUE(aircraft.isActive());
        EXPECT_FALSE(settings.isActive());
        aircraft.close();
        EXPECT_FALSE(aircraft.isActive());
        EXPECT_TRUE(QSettings().value("GettingStarted-DontShow/aircraft").toBool());

        // Removing the group also removes the marks below it, here those of the summary and the
        // aircraft page. The controllers are then told through tipsWereReset().
        QSettings().remove("GettingStarted-DontShow");
        summary.tipsWereReset();
        EXPECT_TRUE(summary.isActive());
        settings.tipsWereReset(); // the summary holds the screen now
        EXPECT_FALSE(settings.isActive());
    }
}

TEST_F(TipsTest, MovingTheAnchorHidesTheBalloonUntilItHasStoodStill)
{
    QQuickItem area;
    GettingStartedTipsController controller;
    controller.setVisualArea(&area);
    GettingStartedTip* tip = anchor("tip");
    // The anchor needs a place in the area's item tree, so that its position can be mapped into
    // the area.
    tip->setParentItem(&area);
    controller.addTip(tip);
    controller.setScopeId("moving");
    ASSERT_TRUE(controller.isActive());
    EXPECT_TRUE(controller.tipPositionValid());
    // Created after the set-up, so it counts just the changes made from here on.
    QSignalSpy position(&controller, &GettingStartedTipsController::tipPositionInVisualAreaChanged);
    area.setWidth(500);
    EXPECT_FALSE(controller.tipPositionValid());
    tip->setX(20);
    EXPECT_FALSE(controller.tipPositionValid());
    // Resizing the area and moving the anchor are watched by separate observers, each with its own
    // timer. Both have to settle before the position counts as valid again.
    for (TipItemPositionObserver* observer : {controller.tipObserver(), controller.visualAreaObserver()}) {
        ASSERT_TRUE(observer->settleTimer()->isActive());
        EXPECT_EQ(observer->settleTimer()->interval(), 1000);
        observer->settleTimer()->stop();
        // Stops the real timer and emits its signal by name, so the test need not wait out the
        // 1000 milliseconds.
        QMetaObject::invokeMethod(observer->settleTimer(), "timeout");
    }
    EXPECT_TRUE(controller.tipPositionValid());
    EXPECT_EQ(controller.tipPositionInVisualArea(), QPointF(20, 0));
    // A lower bound, so extra notifications do not fail the test.
    EXPECT_GE(position.count(), 3);
    // The anchor belongs to the fixture and outlives `area`, so it is detached before the area
    // goes.
    tip->setParentItem(nullptr);
}

TEST_F(TipsTest, PageAnchorsFindTheirControllerAndShowOnce) { EXPECT_EQ(avtest::runQmlTest("tst_tips.qml"), 0); }

TEST_F(TipsTest, OutsideAnEnglishInterfaceNoAnchorRegisters)
{
    // Stands in for an interface in another language. The switch outweighs the anchor's own
    // setting: it is enabled below and still does not count as enabled.
    GettingStartedTip::setTipsAllowed(false);
    GettingStartedTipsController controller;
    GettingStartedTip tip;
    tip.setEnabled(true);
    EXPECT_FALSE(tip.isTipEnabled());
    EXPECT_EQ(controller.count(), 0);
}

} // namespace
