/*
 * Turns the system's tablet and digitizer metrics into the program's capability flags. On other
 * systems the metrics keep their defaults, which gives an empty set.
 */
#include "app/TouchCapabilities.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

TTouchCapabilities TouchCapabilitiesFrom(const TTouchMetrics& m)
{
    TTouchCapabilities caps;
    if (!m.tabletPC)
        return caps;
    caps |= TTouchCapability::TabletComputer;
    if (!m.digitizerAvailable) {
        caps |= TTouchCapability::DigitizerReady;
        return caps;
    }
    // Each digitizer bit maps to a flag of another value. For example, digitizer 0x81 on a tablet
    // gives TabletComputer, IntegratedTouch and DigitizerReady, which is 0x43.
    if (m.digitizer & 0x01)
        caps |= TTouchCapability::IntegratedTouch;
    if (m.digitizer & 0x02)
        caps |= TTouchCapability::ExternalTouch;
    if (m.digitizer & 0x04)
        caps |= TTouchCapability::IntegratedPen;
    if (m.digitizer & 0x08)
        caps |= TTouchCapability::ExternalPen;
    if (m.digitizer & 0x40)
        caps |= TTouchCapability::MultiInput;
    if (m.digitizer & 0x80)
        caps |= TTouchCapability::DigitizerReady;
    return caps;
}

TTouchCapabilities QueryTouchSupport()
{
    TTouchMetrics m;
#ifdef Q_OS_WIN
    m.tabletPC = GetSystemMetrics(SM_TABLETPC) != 0;
    m.digitizerAvailable = true; // every supported Windows is 6.1 or later
    m.digitizer = GetSystemMetrics(SM_DIGITIZER);
#endif
    return TouchCapabilitiesFrom(m);
}
