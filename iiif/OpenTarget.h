#pragma once
// What the user hands the reader to open - dropped on the window, pasted, or
// given on the command line - read as the manifest to open and, when it says
// so, the canvas to show.
//
// Understood:
//   - an http or https address of a manifest (or collection), taken as it is;
//   - a file:// address or a local path, absolute or relative to the current
//     directory, made a file:// address of the absolute path;
//   - a web page's link that carries its manifest in a "manifest" query
//     parameter (what institutions put on their pages for dragging into a
//     viewer);
//   - a IIIF content state: a link with an "iiif-content" parameter, or the
//     content state itself, as JSON or base64url-encoded JSON, naming a
//     Manifest, a Canvas that is part of one, or an Annotation targeting
//     either (a Canvas directly or through a SpecificResource).
// A manifest named by a link or a content state must be an http or https
// address: a web page never makes the reader open a local file.
#include <QString>

struct TOpenTarget {
    QString manifestUrl; // the address to open
    QString canvasId;    // the canvas to show once it is open (empty: none named)
    QString error;       // why nothing can be opened (empty when manifestUrl is set)
};

// Longest text read as something to open; longer ones are refused.
constexpr qsizetype kOpenTargetMaxChars = 1024 * 1024;

TOpenTarget OpenTargetFrom(const QString& text);

// Where an address to open comes from.
enum class TOpenOrigin {
    User, // the user's own act: typed, chosen with Open..., given on the command line, a dropped file
    Link, // found in a web or service document: a collection's entry, the service's list of the
          // user's documents, a document's links (seeAlso, rendering, start, annotations, search)
};

// What a refused link is told with.
QString LocalLinkRefusedText(); // "This link points to a local file; open local files with Open…"

// The one rule for where a document may come from: an address found in a
// document is opened only when it is an http or https address with a host;
// a file: address, a path and every other scheme are refused. The user's own
// acts may name anything the reader can read. Empty when url may be opened,
// else why not.
QString OpenRefusal(const QString& url, TOpenOrigin origin);
