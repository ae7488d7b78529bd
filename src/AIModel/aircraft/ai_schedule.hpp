#pragma once
// What an AI aircraft asks of the traffic schedule that flies it: the current flight's
// callsign, airports (as the leg generators see them), cruise level, speed and departure
// time, and the aircraft's parking radius, flight type, runway course and ground offset.
// The traffic manager implements it; tests give their own.
//
// Units: feet, knots, metres, seconds since the epoch, degrees. Threads: main thread only.

#include <string>

struct AVAILegAirport;

class AVAIScheduleInterface
{
public:
    virtual ~AVAIScheduleInterface() = default;
    /// The callsign of the current flight.
    virtual std::string getCallsign() const = 0;
    /// The current flight's airports; null when it has none.
    virtual const AVAILegAirport* getDepartureAirport() const = 0;
    virtual const AVAILegAirport* getArrivalAirport() const = 0;
    /// Drops the current flight and moves on to the following one; false when there is none.
    virtual bool next() = 0;
    /// The current flight's cruise flight level (hundreds of feet); 0 without a flight.
    virtual int getCruiseAlt() const = 0;
    /// Knots over the ground for the trip, within 300..500.
    virtual double getSpeed() const = 0;
    /// The current flight's departure time; 0 without a flight.
    virtual double getDepartureTime() const = 0;
    /// The radius (m) of the parking the aircraft needs.
    virtual double getRadius() const = 0;
    /// "gate", "cargo", "ga", "ul", "mil-fighter", "mil-transport" ...
    virtual std::string getFlightType() const = 0;
    /// The course of the current flight, for the runway choice.
    virtual double getCourse() const = 0;
    /// Height (ft) of the aircraft's reference point above the ground.
    virtual double getGroundOffset() const = 0;
    /// The current flight's flight rules ("IFR", "VFR"); empty when unknown.
    virtual std::string getFlightRules() const { return std::string(); }
};
