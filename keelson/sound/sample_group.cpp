#include "keelson/sound/sample_group.hpp"

#include "keelson/sound/sound_mgr.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFeetToMetres = 0.3048;

bool anyNonZero(const KSVec3<double>& v)
{
    return !(v.x() == 0) || !(v.y() == 0) || !(v.z() == 0);
}

} // namespace

KSSampleGroup::KSSampleGroup() = default;

KSSampleGroup::KSSampleGroup(KSSoundMgr* mgr, const std::string& refname) : _smgr(mgr), _refname(refname)
{
    _smgr->add(this, _refname);
}

KSSampleGroup::~KSSampleGroup()
{
    _active = false;
    stop_all();
    _smgr = nullptr;
    _removed_samples.clear();
    _samples.clear();
}

bool KSSampleGroup::add(KSSharedPtr<KSSoundSample> sample, const std::string& refname)
{
    if (_samples.count(refname))
        return false;
    _samples.emplace(refname, std::move(sample));
    return true;
}

bool KSSampleGroup::remove(const std::string& refname)
{
    auto it = _samples.find(refname);
    if (it == _samples.end())
        return false;
    if (it->second && it->second->has_buffer())
        _removed_samples.push_back(it->second);
    _samples.erase(it);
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

void KSSampleGroup::update(double dt)
{
    if (!_active || _pause || !_smgr)
        return;
    check_al_error("start of update!!\n");
    purge_removed();
    if (_changed || _smgr->has_changed()) {
        update_placement();
        _changed = false;
    }
    // check_sample may erase the entry it looks at (a one-shot that ended), so step first.
    for (auto it = _samples.begin(); it != _samples.end();) {
        KSSoundSample* sample = (it++)->second.get();
        if (!sample)
            continue;
        if (!sample->has_source() && sample->is_playing() && !sample->is_out_of_range())
            start_sample(sample);
        else if (sample->has_source())
            check_sample(sample);
    }
    check_al_error("update");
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
        send_sample_config(sample);
        _smgr->sample_play(sample);
    }
}

void KSSampleGroup::check_sample(KSSoundSample* sample)
{
    if (_smgr->is_sample_stopped(sample)) {
        // The source ended by itself: a one-shot that has finished. Hold the sample while
        // its own entry may be erased.
        KSSharedPtr<KSSoundSample> hold(sample);
        sample->stop();
        sample->clear_source();
        _smgr->release_source(sample->get_source());
        _smgr->release_buffer(sample);
        remove(sample->get_name());
        return;
    }
    if (!sample->take_changed())
        return;
    if (!sample->is_playing()) {
        sample->stop();
        sample->clear_source();
        _smgr->release_source(sample->get_source());
    } else if (_smgr->has_changed()) {
        send_sample_config(sample);
    }
}

void KSSampleGroup::send_sample_config(KSSoundSample* sample)
{
    if (_tied_to_listener) {
        _smgr->apply_sample_config(sample, KSVec3<double>(), _smgr->get_direction(), _smgr->get_velocity());
        return;
    }
    sample->update_placement();
    _smgr->apply_sample_config(sample, sample->get_position() - _smgr->get_position(),
                               sample->get_direction_vector(), sample->get_velocity());
}

void KSSampleGroup::update_placement()
{
    const KSVec3<double> base = KSVec3<double>::fromGeod(_base_pos);
    const KSVec3<double> listener = _smgr->get_position();
    const KSQuat<double> hl =
        KSQuat<double>::fromLonLat(_base_pos.getLongitudeRad(), _base_pos.getLatitudeRad());
    const KSQuat<double> body = hl * _orientation;
    KSVec3<float> velocity;
    if (anyNonZero(_velocity)) {
        const KSVec3<double> v = hl.rotate(_velocity * kFeetToMetres);
        velocity = KSVec3<float>(float(v.x()), float(v.y()), float(v.z()));
    }
    const float master = std::clamp(_volume, 0.0f, 1.0f);
    for (auto& [name, sample] : _samples) {
        if (!sample)
            continue;
        sample->set_master_volume(master);
        sample->set_orientation(_orientation);
        sample->set_rotation(body);
        sample->set_position(base);
        sample->set_velocity(velocity);
        if (std::fabs(sample->get_temperature() - _temperature) > 1.0f ||
            std::fabs(sample->get_humidity() - _humidity) > 0.1f ||
            std::fabs(sample->get_pressure() - _pressure) > 1.0f)
            sample->set_atmosphere(_temperature, _humidity, _pressure);
        if (_tied_to_listener)
            continue;
        sample->update_placement();
        const float d2 = float((sample->get_position() - listener).length2());
        const float max = sample->get_max_dist();
        const float m2 = max * max;
        if (d2 > m2 && !sample->is_out_of_range())
            sample->set_out_of_range(true);
        else if (d2 < m2 && sample->is_out_of_range())
            sample->set_out_of_range(false);
    }
}

bool KSSampleGroup::check_al_error(const char* context)
{
    return _smgr && _smgr->check_al_error(context, _refname, " (sample group)");
}
