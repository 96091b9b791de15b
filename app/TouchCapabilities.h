#pragma once
// Touch capabilities of the machine. On Windows they come from the system
// metrics of tablet computers and digitizers; elsewhere the set is empty.
#include <QFlags>

enum class TTouchCapability {
    TabletComputer = 0x01,
    IntegratedTouch = 0x02,
    ExternalTouch = 0x04,
    IntegratedPen = 0x08,
    ExternalPen = 0x10,
    MultiInput = 0x20,
    DigitizerReady = 0x40,
};
Q_DECLARE_FLAGS(TTouchCapabilities, TTouchCapability)
Q_DECLARE_OPERATORS_FOR_FLAGS(TTouchCapabilities)

// The metrics as read from the system: the tablet flag, the digitizer bits
// and whether the digitizer metric exists (Windows 6.1 and later).
struct TTouchMetrics {
    bool tabletPC = false;
    int digitizer = 0;
    bool digitizerAvailable = false;
};

TTouchCapabilities TouchCapabilitiesFrom(const TTouchMetrics& metrics);
TTouchCapabilities QueryTouchSupport();
