#pragma once

// The port probe of the Linux services (tovanel::probeDevice): its steps,
// over the cache in port_probe/ that keeps them cheap from one probe to the
// next.

#include "port_probe/probe_cache.h"
#include "system_services.h"

#include <QString>

#include <optional>

namespace tovanel::detail {

/// Whether a free answer may come from the kept scan.
enum class FreeAnswer {
    MayBeKept, ///< the watch's ordinary probe
    ScanNow,   ///< the caller acts on "free" at once (ends the session)
};

/// The probe proper: the port's own tests (its name, a UUCP lock, a kept
/// holder, its own open and flock), then the look at every other process.
/// The cache decides which of them may rest on what an earlier probe learnt.
PortProbe probeDevice(const QString &device, ProbeCache &cache, FreeAnswer free = FreeAnswer::MayBeKept);

/// The probe before a power-off (FreeAnswer::ScanNow) without the wait:
/// its scan of other processes begins now, on the cache's thread. The
/// answer when the port's own tests decide (held, locked, gone), else
/// nullopt, and finishProbeBeforeExit() answers once the scan is in.
std::optional<PortProbe> startProbeBeforeExit(const QString &device, ProbeCache &cache);
/// nullopt while the scan runs; then the port's own tests once more (a
/// lock, a flock or an open on the node taken during the scan counts) and
/// the scan's answer.
std::optional<PortProbe> finishProbeBeforeExit(const QString &device, ProbeCache &cache);

} // namespace tovanel::detail

namespace tovanel {

/// Probes a device path once, with nothing kept (see SystemServices::ProbeCommPort).
PortProbe probeDevice(const QString &device);

} // namespace tovanel
