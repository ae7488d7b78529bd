#pragma once
// The communication radios' fixture: a global state on the shipped data folder, a navigation
// cache of the test's own holding one airport ("Vancouver Test", CYVR, 14 ft, at Vancouver's
// position) with an ATIS on 124.600, a tower on 118.600 and an 8.33 kHz approach on 118.005,
// a fake speech synthesiser with a worker thread of its own, and helpers that place the
// aircraft and run the radio on the driven clock.
#include "src/Instrumentation/comm/comm_radio.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/threads/blocking_queue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace commtest {

constexpr double kDt = 1.0 / 60;
constexpr double kLat = 49.1939, kLon = -123.1844, kElevFt = 14;

/// Speaks on a thread of its own: each request becomes one in-memory sample, handed to the
/// request's listener from the worker.
class FakeSynthesizer : public Instrumentation::VoiceSynthesizer
{
public:
    FakeSynthesizer() : _worker([this] { run(); }) {}
    ~FakeSynthesizer() override
    {
        Instrumentation::SynthesizeRequest stop;
        stop.speed = stop.volume = -1;
        _queue.push(stop);
        _worker.join();
    }
    void synthesize(const Instrumentation::SynthesizeRequest& request) override
    {
        requests.push_back(request);
        _queue.push(request);
    }
    /// Waits (on the worker's progress, not on time) until `count` samples were handed over.
    void waitFor(int count)
    {
        std::unique_lock lock(_doneMutex);
        _doneChanged.wait(lock, [&] { return _handed >= count; });
    }
    /// While held, finished samples wait on the worker before they are handed over.
    void hold(bool held)
    {
        {
            std::lock_guard lock(_doneMutex);
            _held = held;
        }
        _doneChanged.notify_all();
    }
    /// Samples whose listener had stopped listening when they were ready.
    int dropped()
    {
        std::lock_guard lock(_doneMutex);
        return _dropped;
    }
    /// The sample made for the n-th request.
    KSSoundSample* made(int n)
    {
        std::lock_guard lock(_doneMutex);
        return n < int(_made.size()) ? _made[size_t(n)] : nullptr;
    }

    std::vector<Instrumentation::SynthesizeRequest> requests;  // main thread only

private:
    void run()
    {
        for (;;) {
            const Instrumentation::SynthesizeRequest r = _queue.pop();
            if (r.speed < 0 && r.volume < 0)
                return;
            KSSharedPtr<KSSoundSample> sample(new KSSoundSample);
            {
                std::unique_lock lock(_doneMutex);
                _made.push_back(sample.get());
                _doneChanged.wait(lock, [&] { return !_held; });
            }
            const bool delivered = Instrumentation::deliverSample(r.listener, sample);
            std::lock_guard lock(_doneMutex);
            ++_handed;
            _dropped += delivered ? 0 : 1;
            _doneChanged.notify_all();
        }
    }

    KSBlockingQueue<Instrumentation::SynthesizeRequest> _queue;
    std::mutex _doneMutex;
    std::condition_variable _doneChanged;
    std::vector<KSSoundSample*> _made;
    int _handed = 0, _dropped = 0;
    bool _held = false;
    std::thread _worker;
};

class CommTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        globals->setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        cache.reset(NavDataCache::createInstance());
        AVAirport::clearAirportsCache();
        const KSGeod here = KSGeod::fromDegM(kLon, kLat, kElevFt * 0.3048);
        airport = cache->insertAirport(AVPositioned::AIRPORT, "CYVR", "Vancouver Test");
        cache->updatePosition(airport, here);
        atis = cache->insertCommStation(AVPositioned::ATIS, "ATIS", here, 124600, 50, airport);
        cache->insertCommStation(AVPositioned::TOWER, "TWR", here, 118600, 50, airport);
        cache->insertCommStation(AVPositioned::APPROACH_DEPARTURE, "APP", here, 118005, 50, airport);
        fly(kLat, kLon, 3000, 3000);
        Instrumentation::setSynthesizerSource([this](const std::string& voice) {
            voices.push_back(voice);
            return &synth;
        });
        avSetBool("/sim/sound/working", true);
    }
    void TearDown() override
    {
        Instrumentation::setSynthesizerSource({});
        synth.waitFor(int(synth.requests.size()));  // no sample is on its way to a radio
        radios.clear();
        cache.reset();
        AVAirport::clearAirportsCache();
        avtest::GlobalsTest::TearDown();
    }
    Instrumentation::CommRadioImpl& radio(const std::string& body = "", KSSampleGroup* group = nullptr)
    {
        auto r = std::make_unique<Instrumentation::CommRadioImpl>(avtest::propertyList(body).get());
        if (group)
            r->setSampleGroup(group);
        r->bind();
        r->init();
        radios.push_back(std::move(r));
        return *radios.back();
    }
    static void fly(double lat, double lon, double altitudeFt, double aglFt)
    {
        avSetDouble("/position/latitude-deg", lat);
        avSetDouble("/position/longitude-deg", lon);
        avSetDouble("/position/altitude-ft", altitudeFt);
        avSetDouble("/position/altitude-agl-ft", aglFt);
    }
    /// East of the airport at the height above it, `slantNm` in a straight line from it.
    static void placeAtSlant(double slantNm, double aglFt)
    {
        const KSVec3<double> station = KSVec3<double>::fromGeod(KSGeod::fromDegM(kLon, kLat, kElevFt * 0.3048));
        const double altFt = kElevFt + aglFt;
        double ground = slantNm * 1852;
        for (int i = 0; i < 20; ++i) {
            const KSGeod at = KSGeodesy::direct(KSGeod::fromDegM(kLon, kLat, altFt * 0.3048), 90, ground);
            fly(at.getLatitudeDeg(), at.getLongitudeDeg(), altFt, aglFt);
            const KSGeod atAlt = KSGeod::fromDegM(at.getLongitudeDeg(), at.getLatitudeDeg(), altFt * 0.3048);
            ground += slantNm * 1852 - (KSVec3<double>::fromGeod(atAlt) - station).length();
        }
    }
    static void tune(const std::string& radioPath, double mhz)
    {
        avSetDouble(radioPath + "/frequencies/selected-mhz", mhz);
    }
    static std::string text(const std::string& path) { return avGetString(path); }
    static double get(const std::string& path) { return avGetDouble(path); }

    std::unique_ptr<NavDataCache> cache;
    PositionedID airport = 0, atis = 0;
    FakeSynthesizer synth;
    std::vector<std::string> voices;
    std::vector<std::unique_ptr<Instrumentation::CommRadioImpl>> radios;
};

} // namespace commtest
