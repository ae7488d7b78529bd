// The cache fixture brings the property tree, which must come before Qt defines "slots".
#include "src/Navaids/tests/cache_fixture.hpp"

#include "src/Launcher/location/positioned.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The class adds nothing to the cache fixture; both tests call open() first and then insert their
// rows into that cache.
class QmlPositionedTest : public navtest::CacheTest
{
};

// Pages select objects by row id; navaids report their frequency in their display unit.
TEST_F(QmlPositionedTest, WrapsTheCachesObjectByRowId)
{
    NavDataCache& cache = open();
    const PositionedID vor = insert(AVPositioned::VOR, "YVR", "VANCOUVER VORTAC", -123.18, 49.08, 3.0);
    // The DME goes in before the VOR's navaid row, because that row needs the DME's id as its last
    // argument.
    const PositionedID dme = insert(AVPositioned::DME, "YVR", "VANCOUVER VORTAC DME", -123.18, 49.08);
    // Frequencies are stored in hundredths of the display unit: 11630 reads back as 116.3 MHz, and
    // the NDB's 33800 further down as 338 kHz.
    navaidRow(vor, 11630, 130, 20.0, 0, dme);
    navaidRow(dme, 11630, 130, 0.0, 0, 0);
    const PositionedID ndb = insert(AVPositioned::NDB, "XX", "ABBOTSFORD NDB", -122.47, 49.02);
    navaidRow(ndb, 33800, 25, 0.0, 0, 0);
    const PositionedID fix = insert(AVPositioned::FIX, "BLAKE", "", -123.0, 49.3);

    QmlPositioned wrapper;
    QSignalSpy guidSpy(&wrapper, &QmlPositioned::guidChanged);
    QSignalSpy infoSpy(&wrapper, &QmlPositioned::infoChanged);
    wrapper.setGuid(vor);
    // Writing the same id again must send nothing, so both spies stay at one.
    wrapper.setGuid(vor);
    EXPECT_EQ(guidSpy.count(), 1);
    EXPECT_EQ(infoSpy.count(), 1);
    // This compares pointers: the wrapper shares the very object the cache hands out, not a copy
    // of it.
    EXPECT_EQ(wrapper.inner().get(), cache.loadById(vor).get());
    EXPECT_EQ(wrapper.guid(), vor);
    EXPECT_EQ(wrapper.ident(), "YVR");
    EXPECT_EQ(wrapper.name(), "VANCOUVER VORTAC");
    EXPECT_EQ(wrapper.type(), QmlPositioned::VOR);
    EXPECT_TRUE(wrapper.isNavaidType());
    EXPECT_FALSE(wrapper.isAirportType());
    EXPECT_DOUBLE_EQ(wrapper.navaidFrequencyMHz(), 116.3);
    EXPECT_DOUBLE_EQ(wrapper.navaidRangeNm(), 130);
    const QmlGeod geod = wrapper.geod().value<QmlGeod>();
    EXPECT_NEAR(geod.latitudeDeg(), 49.08, 1e-12);
    EXPECT_NEAR(geod.elevationM(), 3.0, 1e-12);
    // The caller owns the wrapper returned here, so the unique_ptr deletes it at the end of the
    // test.
    std::unique_ptr<QmlPositioned> colocated(wrapper.colocatedDME());
    ASSERT_NE(colocated, nullptr);
    EXPECT_EQ(colocated->type(), QmlPositioned::DME);
    EXPECT_EQ(wrapper.navaidRunway(), nullptr);
    EXPECT_EQ(wrapper.owningAirport(), nullptr);

    // A wrapper built straight from the cache's object equals one filled by row id, while a null
    // argument is simply unequal.
    QmlPositioned other(cache.loadById(vor));
    EXPECT_TRUE(wrapper.equals(&other));
    EXPECT_FALSE(wrapper.equals(nullptr));

    // The same wrapper is pointed at other objects, so its answers must follow the new object and
    // keep nothing of the VOR.
    wrapper.setGuid(ndb);
    EXPECT_DOUBLE_EQ(wrapper.navaidFrequencyMHz(), 338.0); // kHz for an NDB
    wrapper.setGuid(fix);
    EXPECT_EQ(wrapper.navaidFrequencyMHz(), 0.0);
    EXPECT_FALSE(wrapper.isNavaidType());
    EXPECT_EQ(wrapper.colocatedDME(), nullptr);
}

// An id without an object is an empty wrapper, with the signals still sent; nothing throws.
TEST_F(QmlPositionedTest, AnIdWithoutAnObjectIsEmpty)
{
    open();
    const PositionedID vor = insert(AVPositioned::VOR, "YVR", "VANCOUVER VORTAC", -123.18, 49.08);
    // The VOR names row 9999 as its co-located DME, and no such row is inserted.
    navaidRow(vor, 11630, 130, 20.0, 0, 9999);
    // The capture must exist before the loop, since the message checked at the end is logged while
    // the ids are being set.
    navtest::LogCapture log;
    for (qlonglong id : {qlonglong(0), qlonglong(-4), qlonglong(123456)}) {
        QmlPositioned wrapper;
        QSignalSpy guidSpy(&wrapper, &QmlPositioned::guidChanged);
        QSignalSpy infoSpy(&wrapper, &QmlPositioned::infoChanged);
        wrapper.setGuid(id);
        // The write of 0 signals too, although the wrapper holds no object before or after it.
        EXPECT_EQ(guidSpy.count(), 1);
        EXPECT_EQ(infoSpy.count(), 1);
        EXPECT_FALSE(wrapper.valid());
        EXPECT_EQ(wrapper.guid(), 0);
        EXPECT_EQ(wrapper.ident(), QString());
        EXPECT_EQ(wrapper.type(), QmlPositioned::Invalid);
        EXPECT_FALSE(wrapper.geod().isValid());
        EXPECT_FALSE(wrapper.airportHasParkings());
        QmlPositioned empty;
        // Two wrappers without an object count as equal.
        EXPECT_TRUE(wrapper.equals(&empty));
    }
    // A co-located DME whose row is gone is no DME.
    QmlPositioned wrapper;
    wrapper.setGuid(vor);
    EXPECT_EQ(wrapper.colocatedDME(), nullptr);
    EXPECT_TRUE(log.saw("no navigation object 123456"));
}

// Longitude comes first in fromDeg() but latitude comes first in the texts. The plain form gives
// the hemisphere as a letter, so -123.184444 ends in W; the signed form keeps the minus.
TEST(QmlGeodTest, UnitsAndTexts)
{
    QmlGeod g(KSGeod::fromDeg(-123.184444, 49.193889));
    EXPECT_EQ(g.toString(QmlGeod::DecimalDegrees), "49.193889N,123.184444W");
    g.setLatitudeDeg(51.5);
    g.setLongitudeDeg(-0.5);
    EXPECT_EQ(g.toString(QmlGeod::SignedDecimalDegrees), "51.500000,-0.500000");
    g.setElevationFt(1000);
    // 1000 ft times 0.3048 is 304.8 m; the way back to feet may round, hence the tolerance below.
    EXPECT_DOUBLE_EQ(g.elevationM(), 304.8);
    EXPECT_NEAR(g.elevationFt(), 1000, 1e-9);
    EXPECT_TRUE(g.valid());
    // One coordinate that is not a number makes the whole position invalid, though the longitude
    // and elevation are still set.
    g.setLatitudeRad(std::nan(""));
    EXPECT_FALSE(g.valid());
    EXPECT_EQ(g.toString(QmlGeod::DecimalDegrees), "<invalid coordinate>");
}

} // namespace
