#pragma once
// Rewriting of IIIF Image API request URLs:
//   scheme://authority/prefix.../{region}/{size}/{rotation}/{quality}.{format}[?query][#fragment]
#include <QString>

// Replaces the region, size, rotation, quality and format parts of an Image
// API URL. A part whose argument is blank (only white space) is kept as it
// was; any other argument is inserted as given, untrimmed.
//
// The path before the file name is read as '/'-separated segments (an empty
// text between two '/' is a segment): rotation is the last, size the second to
// last, region the third to last. The file name is split at its last '.' into
// quality and format. Authority (user info, host, port), query and fragment are
// carried over unchanged. Never fails: a URL without "://", or with too few
// segments for a requested replacement, comes back unchanged. A file name
// without '.' keeps its form unless a quality is written (quality + '.' + name).
//
// Splits by hand (no QUrl): it runs for every canvas of very large manifests.
QString RewriteImageUrl(const QString& url, const QString& region, const QString& size,
                        const QString& rotation, const QString& quality, const QString& format);
