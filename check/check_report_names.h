#pragma once

#include "check_report.h"

// The words both forms of the report give its values by.
namespace check {

const char *outcomeName(Report::Outcome outcome);
const char *stateName(tovanel::PortProbe::State state);
/// The weekday's key name, 1 = Sunday … 7 = Saturday; "?" for no day.
const char *dayName(int dayOfWeek);
const char *sourceName(tovanel::SettingsSource source);

} // namespace check
