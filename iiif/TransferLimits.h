#pragma once
// How much and how long every kind of download may take, side by side.
//
// A transfer that goes past its cap or its deadline ends as a transport
// failure with a reason a person understands. The caps count the bytes the
// program holds: after decompression, whatever the server announces.
#include <QtGlobal>

enum class TTransferKind {
    Manifest, // a IIIF manifest (also when read for validation)
    InfoDoc,  // an image service's information document
    Image,    // a picture: thumbnail, full view, full size, Image API request
    Service,  // a reply of the Dalibra service
    Probe,    // a reachability probe: only the status is read
};

struct TTransferLimit {
    qint64 maxBytes; // body after decompression
    int deadlineMs;  // the whole exchange, redirects included
};

namespace transferlimits {

constexpr qint64 MB = 1024 * 1024;

constexpr TTransferLimit Manifest{256 * MB, 120'000};
constexpr TTransferLimit InfoDoc{8 * MB, 30'000};
constexpr TTransferLimit Image{128 * MB, 300'000};
constexpr TTransferLimit Service{16 * MB, 30'000};
constexpr TTransferLimit Probe{64 * 1024, 30'000};

// The start-up probe, before the window is usable.
constexpr int StartupProbeDeadlineMs = 10'000;
// Longest wait without any data, for every kind.
constexpr int IdleTimeoutMs = 60'000;


} // namespace transferlimits
