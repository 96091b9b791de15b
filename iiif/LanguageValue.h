#pragma once
// Texts of a manifest that may be given in several languages. A value is a
// plain string, a language-tagged object {"@value": "...", "@language": "de"},
// or an array of strings and such objects; the reader shows the text in the
// user's language.
//
// The choice, for a list of wanted languages (the reader's default,
// PreferredLanguages(), unless given; an open document passes its own): the
// entries of the first wanted language that the value offers;
// else the untagged entries (plain strings and objects without "@language");
// else the entries in the language of the first entry. Languages match on
// their language part, case-insensitively: "de", "de-AT" and "de_AT" are one
// language. Several chosen entries are joined with "; " where one text is
// wanted.
#include <QList>
#include <QString>
#include <QStringList>
#include <boost/json/string_view.hpp>
#include <boost/json/value.hpp>

// The system's languages: the system locale's language, then English.
QStringList SystemLanguages();
// The default wanted languages of the whole process, most wanted first:
// SystemLanguages() unless set. Readers of texts that are given no wanted
// languages use them. Safe to call from any thread.
QStringList PreferredLanguages();
// Sets the process default in place of the system's languages; an empty list
// restores SystemLanguages(). It stands for the system, not for a choice: a
// document keeps the language chosen for it as its own list of wanted
// languages (TDocument::SetTextLanguage) and never sets this; tests set it
// to read as on a system with those languages. Texts read before keep the
// language they were read in.
void SetPreferredLanguages(const QStringList& languages);

// A text of the manifest as it is shown: its first
// documentlimits::MaxTextLength UTF-16 units (a surrogate pair is never
// split); *cut, when given, tells whether anything was left out. Only the
// part of the bytes that is kept is converted.
QString DisplayText(boost::json::string_view text, bool* cut = nullptr);
// A value as text for display: a string as DisplayText, anything else as
// jsonutil::ValueAsText (and raising as it does).
QString DisplayValueText(const boost::json::value& value);
// The value, or a string inside it (in an array, a language object or map, a
// list of a map's language), would be cut by DisplayText.
bool HasLongText(const boost::json::value& value);

struct TLanguageText {
    QString text;
    QString language; // as tagged in the manifest; empty when untagged
};

// The entries of a value, in order. A string is one untagged entry; an object
// is one entry when its "@value" is a string, number or boolean, with the
// "@language" string as its language; an array holds such strings and
// objects. Null gives no entry. Anything else (a bare number in an array, an
// object without a readable "@value", a nested array, a "@language" that is
// not a string) is skipped, and *complete, when given, is set to false;
// otherwise to true. A number or boolean as the whole value is skipped too.
QList<TLanguageText> ReadLanguageValue(const boost::json::value& value, bool* complete = nullptr);

// The chosen entries' texts, in order (see the rule above).
QStringList ChooseLanguageTexts(const QList<TLanguageText>& entries, const QStringList& wanted);
QStringList ChooseLanguageTexts(const boost::json::value& value, const QStringList& wanted = PreferredLanguages());
// The chosen entries joined with "; "; empty when the value has no entry.
QString ChooseLanguageText(const boost::json::value& value, const QStringList& wanted = PreferredLanguages());

// The languages a value offers, as tagged, in order of first appearance;
// tags that differ only in case are listed once. Untagged entries add none.
QStringList ValueLanguages(const boost::json::value& value);

// The language part of a tag or locale name, lower case: "de" for "de_AT",
// "DE-at" or "de".
QString LanguagePart(const QString& tag);
