#pragma once
// Descriptive properties of a manifest: the record the personal collection keeps
// for each document, the plain-text lines of the two metadata panes, and a small
// markup tag stripper. Free functions over the manifest's JSON text; no state
// of their own. Label, description, attribution and the metadata labels and
// values may come in several languages (iiif/LanguageValue.h): each is read
// as the text chosen for the wanted languages the caller passes (by default
// PreferredLanguages() at the time of the call). Each text is cut to
// documentlimits::MaxTextLength (DisplayText).
#include "iiif/LanguageValue.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <boost/json/object.hpp>

struct CurrentDocumentInfo {
    QString _id;               // the manifest's "@id"
    QString _label;            // "label"
    QString _licence;          // "license"
    QStringList _description;  // consumers use the first entry only; may be empty
};

// Replaces the object's contents with the record's JSON form: the string members
// "@id", "label", "license" and "description" (the first description, or an
// empty string), in this order.
void DocumentInfoToJson(const CurrentDocumentInfo& info, boost::json::object& target);

// Reads "@id", "label" and "license" as text, and the descriptions from
// "description" and from "metadata" entries labelled "description" (in any
// language). The label and the descriptions may be language values; several
// label texts in the chosen language are joined with "; ". Raises
// EFolianneError when the text is not a JSON object, when "@id" or "license"
// is an object or an array, or when the label is an object or array that is
// not a readable language value; problems inside "description" or "metadata"
// only leave description entries out or empty.
//
// The "description" member gives one entry per chosen text (one per string
// of a plain array). With a "metadata" member the list has one entry more
// than there are "description" entries in the metadata; their values come
// first, in the places of the member's texts, so the first metadata
// description wins over the "description" member. A blank metadata value
// never takes a place: the member's text stays there. When a metadata
// description took the member's first text's place and the last entry is
// blank, that text moves to the last entry. Without any "description" in the
// metadata the single entry is the member's first text (or empty).
CurrentDocumentInfo DocumentInfoFromManifest(const QString& manifestJson,
                                             const QStringList& wanted = PreferredLanguages());
// The same from a parsed manifest.
CurrentDocumentInfo DocumentInfoFromManifest(const boost::json::object& manifest,
                                             const QStringList& wanted = PreferredLanguages());

// Lines of the basic information pane: caption and value for each non-blank
// text among "license" (a string), "label", "description", "attribution"
// (language values, their chosen texts joined with "; "). Does nothing
// for a blank text or a null list; raises EFolianneError when the text is not
// a JSON object (the lines are left untouched then).
void FillBasicInfoLines(const QString& manifestJson, QStringList* lines,
                        const QStringList& wanted = PreferredLanguages());
void FillBasicInfoLines(const boost::json::object& manifest, QStringList* lines,
                        const QStringList& wanted = PreferredLanguages());

// Lines of the metadata pane: the manifest's URL, attribution, description
// ("Description: " and the chosen texts joined with "; ") and every metadata
// entry: a label as "<text>: ", a string or language object value as
// "<text> ", each chosen text of a value array on a line of its own; numbers
// are left out. Several entries under the same label text whose values are
// all language-tagged are one text in several languages: only those in the
// first wanted language that one of them is in are shown (all of them when
// none is in a wanted language). Does nothing for a blank text or a null list.
// Raises EFolianneError when the text is not a JSON object, when "metadata" is
// not an array or holds a non-object, and with the message "An Error occured:
// unable to read mandatory IIIF manifest property (description field)" when a
// "description" array holds something other than strings and language
// objects; lines added before an error stay.
void FillMetadataLines(const QString& manifestJson, QStringList* lines, const QStringList& wanted = PreferredLanguages());
// The same from a parsed manifest and the text it was read from (which decides
// whether the description and metadata sections are shown).
void FillMetadataLines(const boost::json::object& manifest, QByteArrayView manifestText, QStringList* lines,
                       const QStringList& wanted = PreferredLanguages());
void FillMetadataLines(const boost::json::object& manifest, bool namesDescription, bool namesMetadata, QStringList* lines,
                       const QStringList& wanted = PreferredLanguages());

// The languages the manifest's label, description, attribution and metadata
// labels and values are given in, as tagged, in order of first appearance;
// tags that differ only in case are listed once. Parts that cannot be read
// add none.
QStringList ManifestLanguages(const boost::json::object& manifest);
// Adds the languages of a value to a list of them (as ManifestLanguages).
void AddValueLanguages(const boost::json::value& value, QStringList& languages);

// The text with every "<...>" tag removed. A ">" before any "<" stays; a "<"
// without a closing ">" keeps the rest of the text as it is.
QString StripTags(const QString& text);
