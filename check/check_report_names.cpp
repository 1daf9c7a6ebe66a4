/*
 * Gives the fixed word for an outcome, a port state, a weekday or a settings source; the switches
 * carry no default, and a value outside the enum falls to the return after the switch.
 */
#include "check_report_names.h"

namespace check {

const char *outcomeName(Report::Outcome outcome)
{
    switch (outcome) {
    case Report::Outcome::Close: return "close";
    case Report::Outcome::PowerOff: return "power off";
    case Report::Outcome::Restart: return "restart";
    case Report::Outcome::Launch: return "launch";
    case Report::Outcome::Skip: return "skip";
    case Report::Outcome::Refuse: return "refuse";
    }
    return "close";
}

const char *stateName(tovanel::PortProbe::State state)
{
    using State = tovanel::PortProbe::State;
    switch (state) {
    case State::Free: return "free";
    case State::InUse: return "in use";
    case State::Unusable: return "unusable";
    }
    return "unusable";
}

const char *dayName(int dayOfWeek)
{
    // The lookup gives null for a number that names no day, so the pointer is tested before its
    // name is read.
    const tovanel::SettingsKey *key = tovanel::weekdayKey(dayOfWeek);
    return key ? key->name : "?";
}

const char *sourceName(tovanel::SettingsSource source)
{
    switch (source) {
    case tovanel::SettingsSource::User: return "user";
    case tovanel::SettingsSource::SiteWide: return "site-wide";
    case tovanel::SettingsSource::None: break;
    }
    return "none";
}

} // namespace check
