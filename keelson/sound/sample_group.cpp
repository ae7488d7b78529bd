#include "keelson/sound/sample_group.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/sound/sound_mgr.hpp"

#include <cmath>

namespace {

bool finite(const KSVec3<double>& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

/// An upper bound of the straight distance between the earth-centred points of two geodetic
/// positions: the path along the meridian, the parallel and the vertical, whose radii of
/// curvature stay below the largest of the ellipsoid's (a / sqrt(1 - e^2), 6399594 m).
double moveBound(const KSGeod& a, const KSGeod& b)
{
    const double height = std::max(std::fabs(a.getElevationM()), std::fabs(b.getElevationM()));
    const double turn = std::fabs(a.getLatitudeRad() - b.getLatitudeRad()) +
                        std::fabs(a.getLongitudeRad() - b.getLongitudeRad());
    return ((6.4e6 + height) * turn + std::fabs(a.getElevationM() - b.getElevationM())) * (1 + 1e-9);
}

// A sample's squared distance and range are compared in single precision: the proof keeps
// this much of the range, relative and in metres, away from either side.
constexpr double kRangeMargin = 1e-4;
constexpr double kRangeMarginM = 1.0;

} // namespace

KSSampleGroup::KSSampleGroup() = default;

KSSampleGroup::KSSampleGroup(KSSoundMgr* mgr, const std::string& refname)
    : _smgr(mgr), _refname(refname)
{
    _smgr->add(this, _refname);
}

KSSampleGroup::~KSSampleGroup()
{
    _active = false;
    stop_all();
    _smgr = nullptr;
    _removed_samples.clear();
    for (auto& [name, sample] : _samples)
        if (sample && sample->get_placement() == &_placement)
            sample->set_placement(nullptr);
    _samples.clear();
}

void KSSampleGroup::adopt(KSSoundSample* sample)
{
    _placement.layout_changed = true;
    _placement.requests_changed = true;
    if (!sample || sample->is_shared())
        return;
    KSSamplePlacement* other = sample->get_placement();
    if (!other) {
        sample->set_placement(&_placement);
    } else if (other != &_placement) {
        // In two groups at once: each places it itself from now on.
        sample->set_placement(nullptr);
        sample->mark_shared();
        other->layout_changed = true;
        other->requests_changed = true;
    }
}

void KSSampleGroup::let_go(KSSoundSample* sample)
{
    _placement.layout_changed = true;
    _placement.requests_changed = true;
    if (sample->get_placement() != &_placement)
        return;
    // Still held under another name here: it keeps following the group.
    for (auto& [name, other] : _samples)
        if (other.get() == sample)
            return;
    sample->set_placement(nullptr);
}

bool KSSampleGroup::add(KSSharedPtr<KSSoundSample> sample, const std::string& refname)
{
    if (_samples.count(refname))
        return false;
    KSSoundSample* added = sample.get();
    _samples.emplace(refname, std::move(sample));
    adopt(added);
    return true;
}

bool KSSampleGroup::remove(const std::string& refname)
{
    auto it = _samples.find(refname);
    if (it == _samples.end())
        return false;
    KSSharedPtr<KSSoundSample> sample = it->second;
    if (sample && sample->has_buffer())
        _removed_samples.push_back(sample);
    _samples.erase(it);
    ++_removals;
    _lists_valid = false;
    if (sample)
        let_go(sample.get());
    return true;
}

bool KSSampleGroup::exists(const std::string& refname) const
{
    return _samples.count(refname) != 0;
}

KSSoundSample* KSSampleGroup::find(const std::string& refname) const
{
    auto it = _samples.find(refname);
    return it == _samples.end() ? nullptr : it->second.get();
}

bool KSSampleGroup::is_playing(const std::string& refname) const
{
    KSSoundSample* sample = find(refname);
    return sample && sample->is_playing();
}

bool KSSampleGroup::play(const std::string& refname, bool looping)
{
    KSSoundSample* sample = find(refname);
    if (!sample)
        return false;
    sample->play(looping);
    return true;
}

bool KSSampleGroup::stop(const std::string& refname)
{
    KSSoundSample* sample = find(refname);
    if (!sample)
        return false;
    sample->stop();
    return true;
}

void KSSampleGroup::stop_all()
{
    _pause = true;
    if (!_smgr)
        return;
    for (auto& [name, sample] : _samples)
        if (sample)
            _smgr->sample_discard(sample.get());
    // Samples removed since the last update still hold their sources: a manager stopping
    // now could not delete those sources' buffers.
    for (KSSharedPtr<KSSoundSample>& sample : _removed_samples)
        if (sample)
            _smgr->sample_discard(sample.get());
    _removed_samples.clear();
}

void KSSampleGroup::suspend()
{
    if (!_active || _pause || !_smgr)
        return;
    _pause = true;
    for (auto& [name, sample] : _samples)
        if (sample)
            _smgr->sample_suspend(sample.get());
    check_al_error("suspend");
}

void KSSampleGroup::resume()
{
    if (!_active || !_pause || !_smgr)
        return;
    for (auto& [name, sample] : _samples)
        if (sample)
            _smgr->sample_resume(sample.get());
    check_al_error("resume");
    _pause = false;
}

void KSSampleGroup::set_volume(float volume)
{
    if (double(volume) > 1.01 * double(_volume) || double(volume) < 0.99 * double(_volume)) {
        _volume = std::clamp(volume, 0.0f, 1.0f);
        _changed = true;
    }
}

inline bool KSSampleGroup::proof_holds() const
{
    // Every lazy sample lies within the reach of the base (a rotation keeps lengths), so its
    // distance from the listener is the base's give or take the reach.
    if (!_range_proof || _proof_travel_count != _smgr->get_travel_count() ||
        (_out_of_range != 0 && _out_of_range != _lazy.size()))
        return false;
    // The listener went at least as far as its summed steps (with room for their rounding).
    const double travel = (_smgr->get_travel() - _proof_travel) * (1 + 1e-9) + 1e-6;
    return (_out_of_range == 0 ? _slack_inside : _slack_outside) > moveBound(_proof_base, _base_pos) + travel;
}

void KSSampleGroup::update(double dt)
{
    if (!_active || _pause || !_smgr)
        return;
    KSSoundMgr& mgr = *_smgr;
    if (!mgr.is_error_state_clear())
        check_al_error("start of update!!\n");
    if (!_removed_samples.empty())
        purge_removed();
    if (_changed || mgr.has_changed()) {
        // Most frames only move the group: its lazy samples take the new placement when they
        // are read, and the range proof says whether any of them may have crossed its range.
        if (!_placement.layout_changed && !_atmosphere_changed && _one_by_one.empty()) {
            _placement.place(_base_pos, _orientation, _velocity, _volume,
                             !_tied_to_listener);
            if (!_tied_to_listener && !proof_holds() && !ranges_stay(mgr.get_position()))
                test_ranges(mgr.get_position());
        } else {
            update_placement();
        }
        _changed = false;
    }
    // Nothing holds a source, nothing asked since the last walk, and nobody asks or a request
    // would be refused unseen: the walk would visit nobody or change nothing.
    if (!_lists_valid || _placement.requests_changed || !_holders.empty() ||
        (!_askers.empty() && (mgr.free_source_count() != 0 || ksLogStream().wouldLog(KS_SOUND, KS_BULK))))
        run_samples();
    if (!_finished.empty())
        remove_finished();
    if (!mgr.is_error_state_clear())
        check_al_error("update");
}

void KSSampleGroup::finish_sample(KSSoundSample* sample)
{
    // The source ended by itself: a one-shot that has finished. Its entry goes once the walk
    // is over: the walk holds the entry after this one, which may be that entry (the sample
    // held under two names).
    sample->stop();
    sample->clear_source();
    _smgr->release_source(sample->get_source());
    _smgr->release_buffer(sample);
    _finished.emplace_back(sample);
}

void KSSampleGroup::release_sample(KSSoundSample* sample)
{
    sample->stop();
    sample->clear_source();
    _smgr->release_source(sample->get_source());
}

inline void KSSampleGroup::send_sample_config(KSSoundSample* sample, uint32_t source)
{
    if (_tied_to_listener) {
        _smgr->apply_source_config(source, sample, KSVec3<double>(), _smgr->get_direction(), _smgr->get_velocity());
        return;
    }
    sample->update_placement();
    _smgr->apply_source_config(source, sample, sample->get_position() - _smgr->get_position(),
                               sample->get_direction_vector(), sample->get_velocity());
}

// What every sounding sample goes through in every frame; the rare turns are calls of their own.
inline void KSSampleGroup::check_sample(KSSoundSample* sample)
{
    // It holds a source (the walk asked): its id is asked once.
    const uint32_t source = sample->get_source();
    if (_smgr->is_source_stopped(source))
        return finish_sample(sample);
    if (!sample->take_changed())
        return;
    if (!sample->is_playing())
        release_sample(sample);
    else if (_smgr->has_changed())
        send_sample_config(sample, source);
}

inline void KSSampleGroup::visit_sample(KSSoundSample* sample)
{
    if (sample->has_source())
        check_sample(sample);
    else if (sample->is_playing() && !sample->is_out_of_range())
        start_sample(sample);
}

void KSSampleGroup::run_samples()
{
    // Only entries that hold a source or ask for one have anything to do: the walk visits
    // those the last walk found, in name order, unless a sample was asked to play, came back
    // in range, got a source or an entry came or went since. While the manager has no free
    // source and nobody logs its refusals, only the holders are visited: a request would be
    // refused and nothing would change. Should a source come free or an entry go on the way,
    // the walk goes on through every entry after that point.
    KSSamplePlacement& placement = _placement;
    const unsigned removals = _removals;
    auto walkOnFrom = [this](SampleMap::iterator next) {
        _lists_valid = false;
        // check_sample may erase the entry it looks at (a one-shot that ended), so step first.
        while (next != _samples.end()) {
            KSSoundSample* sample = (next++)->second.get();
            if (sample)
                visit_sample(sample);
        }
    };
    if (_lists_valid && !placement.requests_changed) {
        if (_smgr->free_source_count() == 0 && !ksLogStream().wouldLog(KS_SOUND, KS_BULK)) {
            for (const Entry& holder : _holders) {
                visit_sample(holder.sample);
                if (_removals != removals || _smgr->free_source_count() != 0)
                    return walkOnFrom(holder.next);
            }
            return;
        }
        _next_askers.clear();
        _next_holders.clear();
        for (const Entry& asker : _askers) {
            KSSoundSample* sample = asker.sample;
            visit_sample(sample);
            if (_removals != removals)
                return walkOnFrom(asker.next);
            keep(asker, sample);
        }
    } else {
        _next_askers.clear();
        _next_holders.clear();
        for (auto it = _samples.begin(); it != _samples.end();) {
            KSSoundSample* sample = it->second.get();
            const Entry entry{std::next(it), sample};
            ++it;
            if (!sample)
                continue;
            visit_sample(sample);
            if (_removals != removals)
                return walkOnFrom(it);
            keep(entry, sample);
        }
    }
    _askers.swap(_next_askers);
    _holders.swap(_next_holders);
    _lists_valid = true;
    // Only the samples visited changed on the way, and the lists now hold them as they are.
    placement.requests_changed = false;
}

void KSSampleGroup::keep(const Entry& entry, KSSoundSample* sample)
{
    const bool untracked = sample->get_placement() != &_placement;
    const bool holds = sample->has_source();
    if (untracked || holds || (sample->is_playing() && !sample->is_out_of_range()))
        _next_askers.push_back(entry);
    if (untracked || holds)
        _next_holders.push_back(entry);
}

void KSSampleGroup::purge_removed()
{
    for (size_t i = 0; i < _removed_samples.size();) {
        KSSoundSample* sample = _removed_samples[i].get();
        _smgr->sample_stop(sample);
        if (_smgr->is_sample_stopped(sample)) {
            sample->stop();
            if (!sample->is_queue() && sample->has_buffer())
                _smgr->release_buffer(sample);
            _removed_samples.erase(_removed_samples.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}

void KSSampleGroup::start_sample(KSSoundSample* sample)
{
    _smgr->attach_source(sample);
    if (sample->has_source()) {
        send_sample_config(sample, sample->get_source());
        _smgr->sample_play(sample);
    }
}

void KSSampleGroup::remove_finished()
{
    // A finished one-shot leaves the entry named after it; held under another name, it stays
    // there to be played again. An entry of that name holding another sample is not its own
    // and stays too: erasing it by name alone dropped that other sample.
    std::vector<KSSharedPtr<KSSoundSample>> finished;
    finished.swap(_finished);
    for (const KSSharedPtr<KSSoundSample>& sample : finished) {
        const std::string name = sample->get_name();
        auto it = _samples.find(name);
        if (it != _samples.end() && it->second == sample)
            remove(name);
    }
}

void KSSampleGroup::update_placement()
{
    KSSamplePlacement& placement = _placement;
    const bool layoutChanged = placement.layout_changed;
    if (layoutChanged)
        sort_samples();
    placement.place(_base_pos, _orientation, _velocity, _volume, !_tied_to_listener);
    const KSVec3<double> listener = _smgr->get_position();

    // The atmosphere: a sample left alone by the last test stays so until the group's
    // atmosphere or the sample's own changes.
    const bool atmosphereChanged = layoutChanged || !_atmosphere_tested || _tested_temperature != _temperature ||
                                   _tested_humidity != _humidity || _tested_pressure != _pressure;
    _atmosphere_changed = false;
    auto testAtmosphere = [this](KSSoundSample* sample) {
        if (std::fabs(sample->get_temperature() - _temperature) > 1.0f ||
            std::fabs(sample->get_humidity() - _humidity) > 0.1f ||
            std::fabs(sample->get_pressure() - _pressure) > 1.0f)
            sample->set_atmosphere(_temperature, _humidity, _pressure);
    };
    if (atmosphereChanged) {
        for (KSSoundSample* sample : _lazy)
            testAtmosphere(sample);
        _atmosphere_tested = true;
        _tested_temperature = _temperature;
        _tested_humidity = _humidity;
        _tested_pressure = _pressure;
    }
    for (KSSoundSample* sample : _one_by_one) {
        place_one_by_one(sample, listener);
        testAtmosphere(sample);
    }

    if (!_tied_to_listener && !ranges_stay(listener))
        test_ranges(listener);
    // What the group itself just set does not call for another sort.
    placement.layout_changed = false;
}

void KSSampleGroup::test_ranges(const KSVec3<double>& listener)
{
    _out_of_range = 0;
    for (KSSoundSample* sample : _lazy) {
        test_range(sample, listener);
        _out_of_range += sample->is_out_of_range();
    }
    // The range states the samples just took change nothing the group keeps about them.
    _placement.layout_changed = false;
}

void KSSampleGroup::place_one_by_one(KSSoundSample* sample, const KSVec3<double>& listener)
{
    if (sample->get_placement() == &_placement) {
        // Placed lazily, but its position properties are read now, as the group moves.
        if (!_tied_to_listener) {
            sample->update_placement();
            test_range(sample, listener);
        }
        return;
    }
    const KSSamplePlacement::World& world = _placement.world();
    sample->set_master_volume(_placement.master());
    sample->set_orientation(_orientation);
    sample->set_rotation(world.body);
    sample->set_position(world.base);
    sample->set_velocity(world.velocity);
    if (_tied_to_listener)
        return;
    sample->update_placement();
    test_range(sample, listener);
}

void KSSampleGroup::test_range(KSSoundSample* sample, const KSVec3<double>& listener)
{
    const float d2 = float((sample->get_position() - listener).length2());
    const float max = sample->get_max_dist();
    const float m2 = max * max;
    if (d2 > m2 && !sample->is_out_of_range())
        sample->set_out_of_range(true);
    else if (d2 < m2 && sample->is_out_of_range())
        sample->set_out_of_range(false);
}

bool KSSampleGroup::ranges_stay(const KSVec3<double>& listener)
{
    if (_out_of_range != 0 && _out_of_range != _lazy.size())
        return false;
    if (proof_holds())
        return true;
    const bool inside = _out_of_range == 0;
    const double distance = (_placement.world().base - listener).length();
    _slack_inside = _min_range * (1 - kRangeMargin) - kRangeMarginM - (distance + _reach);
    _slack_outside = (distance - _reach) - _max_range * (1 + kRangeMargin) - kRangeMarginM;
    _proof_base = _base_pos;
    _proof_travel = _smgr->get_travel();
    _proof_travel_count = _smgr->get_travel_count();
    _range_proof = true;
    return (inside ? _slack_inside : _slack_outside) > 0;
}

void KSSampleGroup::sort_samples()
{
    _lazy.clear();
    _one_by_one.clear();
    _reach = 0;
    _min_range = HUGE_VAL;
    _max_range = 0;
    _out_of_range = 0;
    _range_proof = false;
    for (auto& [name, sample] : _samples) {
        if (!sample)
            continue;
        const double range = std::fabs(double(sample->get_max_dist()));
        if (sample->get_placement() != &_placement || sample->has_position_properties() ||
            !finite(sample->get_relative_position()) || !std::isfinite(range)) {
            _one_by_one.push_back(sample.get());
            continue;
        }
        _lazy.push_back(sample.get());
        _reach = std::max(_reach, sample->get_relative_position().length());
        _min_range = std::min(_min_range, range);
        _max_range = std::max(_max_range, range);
        _out_of_range += sample->is_out_of_range();
    }
}

bool KSSampleGroup::check_al_error(const char* context)
{
    if (!_smgr || _smgr->is_error_state_clear())
        return false;
    return _smgr->check_al_error(context, _refname, " (sample group)");
}
