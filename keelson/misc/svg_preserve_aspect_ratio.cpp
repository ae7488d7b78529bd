#include "keelson/misc/svg_preserve_aspect_ratio.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <string>

namespace keelson {

namespace {

// "Min", "Mid" or "Max" after the axis letter; false for anything else.
bool readAlign(std::string_view part, char axis, SVGpreserveAspectRatio::Align& align)
{
    if (part.size() != 4 || part[0] != axis)
        return false;
    const std::string_view which = part.substr(1);
    if (which == "Min")
        align = SVGpreserveAspectRatio::ALIGN_MIN;
    else if (which == "Mid")
        align = SVGpreserveAspectRatio::ALIGN_MID;
    else if (which == "Max")
        align = SVGpreserveAspectRatio::ALIGN_MAX;
    else
        return false;
    return true;
}

} // namespace

SVGpreserveAspectRatio SVGpreserveAspectRatio::parse(std::string_view text)
{
    enum class State { ExpectDefer, ExpectAlign, ExpectMeetOrSlice, Done, Error };
    SVGpreserveAspectRatio result;
    State state = State::ExpectDefer;

    for (const std::string& token : strutils::splitOnAnyOf(std::string(text), " \t\n")) {
        if (state == State::Error)
            break;
        switch (state) {
        case State::ExpectDefer:
            if (token == "defer") {
                KS_LOG(KS_GENERAL, KS_INFO, "SVGpreserveAspectRatio: 'defer' is ignored.");
                state = State::ExpectAlign;
                break;
            }
            [[fallthrough]];
        case State::ExpectAlign:
            if (token == "none") {
                result._alignX = ALIGN_NONE;
                result._alignY = ALIGN_NONE;
                state = State::ExpectMeetOrSlice;
            } else if (token.size() == 8 && readAlign(std::string_view(token).substr(0, 4), 'x', result._alignX) &&
                       readAlign(std::string_view(token).substr(4), 'Y', result._alignY)) {
                state = State::ExpectMeetOrSlice;
            } else {
                state = State::Error;
            }
            break;
        case State::ExpectMeetOrSlice:
            if (token == "meet" || token == "slice") {
                result._meet = token == "meet";
                state = State::Done;
            } else {
                state = State::Error;
            }
            break;
        case State::Done:
            KS_LOG(KS_GENERAL, KS_WARN,
                   "SVGpreserveAspectRatio: Ignoring superfluous token '" << token << "'");
            break;
        case State::Error:
            break;
        }
    }

    if (state == State::Error) {
        KS_LOG(KS_GENERAL, KS_WARN, "SVGpreserveAspectRatio: Failed to parse: '" << text << "'");
        return SVGpreserveAspectRatio();
    }
    return result;
}

bool SVGpreserveAspectRatio::operator==(const SVGpreserveAspectRatio& other) const
{
    return _alignX == other._alignX && _alignY == other._alignY &&
           (_meet == other._meet || isStretch());
}

} // namespace keelson
