#pragma once
// The fuel tanks under /consumables/fuel: each tank keeps its content (kg), density (kg/m^3),
// capacity and unusable volume (m^3) and offers every other unit as a tied property, so
// flight models, instruments and scripts read and write whichever suits them. The list adds
// the fleet totals. Values already in the tree when the tanks bind (aircraft files) are
// applied through the setters in tie order; every setter stores max(value, 0).
//
// Threads: main thread, like the tree.

#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/threads/referenced.hpp"

#include <vector>

class TankProperties : public KSReferenced
{
public:
    explicit TankProperties(KSPropertyNode* node);
    virtual ~TankProperties();
    TankProperties(const TankProperties&) = delete;
    TankProperties& operator=(const TankProperties&) = delete;

    void bind();
    void unbind();

    double getContent_kg() const { return _content_kg; }
    void setContent_kg(double value);
    double getDensity_kgpm3() const { return _density_kgpm3; }
    void setDensity_kgpm3(double value);
    double getCapacity_m3() const { return _capacity_m3; }
    void setCapacity_m3(double value);
    double getUnusable_m3() const { return _unusable_m3; }
    void setUnusable_m3(double value);
    double getContent_m3() const;
    void setContent_m3(double value);
    double getContent_norm() const;
    void setContent_norm(double value);
    double getDensity_ppg() const;
    void setDensity_ppg(double value);
    double getContent_lbs() const;
    void setContent_lbs(double value);
    double getContent_gal_us() const;
    void setContent_gal_us(double value);
    double getContent_gal_imp() const;
    void setContent_gal_imp(double value);
    double getCapacity_gal_us() const;
    void setCapacity_gal_us(double value);
    double getUnusable_gal_us() const;
    void setUnusable_gal_us(double value);
    double getCapacity_gal_imp() const;
    void setCapacity_gal_imp(double value);
    double getUnusable_gal_imp() const;
    void setUnusable_gal_imp(double value);
    bool getEmpty() const;

private:
    double setterDensity() const { return _density_kgpm3 > 0 ? _density_kgpm3 : 755.0; }

    TiedPropertyList _tiedProperties;
    double _content_kg = 0;
    double _density_kgpm3 = 0;
    double _capacity_m3 = 0;
    double _unusable_m3 = 0;
};

class TankPropertiesList
{
public:
    explicit TankPropertiesList(KSPropertyNode* fuelNode);
    ~TankPropertiesList();
    TankPropertiesList(const TankPropertiesList&) = delete;
    TankPropertiesList& operator=(const TankPropertiesList&) = delete;

    void bind();
    void unbind();

    size_t size() const { return _tanks.size(); }
    TankProperties* operator[](size_t i) const { return _tanks[i].get(); }

    double getTotalContent_m3() const;
    double getTotalContent_kg() const;
    double getTotalContent_lbs() const;
    double getTotalContent_gal_us() const;
    double getTotalContent_gal_imp() const;
    double getTotalContent_norm() const;

private:
    std::vector<KSSharedPtr<TankProperties>> _tanks;
    TiedPropertyList _tiedProperties;
};
