// The metadata tab's language menu: it lists the languages of a document that
// offers several, and choosing one shows the document's texts in it - the
// metadata panes, the gallery's cells and the full view's caption.
#include "TestWindow.h"
#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "iiif/LanguageValue.h"
#include "support/TestMain.h"
#include "viewer/LayoutGrid.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>

namespace {

QByteArray Tagged(const QByteArray& en, const QByteArray& de)
{
    return "[{\"@value\":\"" + en + "\",\"@language\":\"en\"},{\"@value\":\"" + de + "\",\"@language\":\"de\"}]";
}

// Two pages; the book's label, its first page's label and one metadata text
// (as one entry per language) in English and German.
QByteArray TwoLanguageManifest(const TTestWindow& w)
{
    QByteArray m = w.images.Manifest(2);
    m.replace("\"label\":\"Page 1\"", "\"label\":" + Tagged("Front cover", "Vorderdeckel"));
    m.replace("\"label\":\"Test <b>book</b>\"", "\"label\":" + Tagged("Test book", "Testbuch"));
    m.replace("\"metadata\":[", "\"metadata\":[{\"label\":\"Label ML\",\"value\":{\"@value\":\"VAL EN\",\"@language\":\"en\"}},"
                                "{\"label\":\"Label ML\",\"value\":{\"@value\":\"val DE\",\"@language\":\"de\"}},");
    return m;
}

QStringList Items(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

class TestLanguageMenu : public QObject {
    Q_OBJECT

private slots:
    void init() { SetPreferredLanguages({"en"}); }
    void cleanup() { SetPreferredLanguages({}); }

    void choosingALanguageShowsTheTextsInIt()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        auto* combo = w.Find<QComboBox>("ComboBoxLanguage");
        QVERIFY(combo);
        QVERIFY(combo->isHidden());
        w.Open(w.Serve("/two.json", TwoLanguageManifest(w)));
        QVERIFY(f.IsDocumentOpen());
        auto* detail = Ctl<TDocumentPage>(f, "DocumentPage")->MetadataPane();
        auto* basic = Ctl<TDocumentPage>(f, "DocumentPage")->BasicInfoPane();
        auto* caption = Ctl<TFullImagePage>(f, "FullImagePage")->findChild<QLabel*>("LabelCurentImage");
        QTabWidget* tabs = Ctl<TDocumentPage>(f, "DocumentPage")->Tabs();
        TwwLayoutGrid* grid = Ctl<TGalleryPage>(f, "GalleryPage")->Grid();

        QCOMPARE(Items(combo), (QStringList{"en", "de"}));
        QCOMPARE(combo->currentText(), QStringLiteral("en"));
        QCOMPARE(combo->toolTip(), QStringLiteral("Language of the document's texts"));
        QVERIFY(detail->toPlainText().contains("VAL EN"));
        QVERIFY(!detail->toPlainText().contains("val DE"));
        QVERIFY(basic->toPlainText().contains("Test book"));
        QCOMPARE(caption->text(), QStringLiteral("Front cover"));

        // The gallery's first cell as drawn in English.
        tabs->setCurrentWidget(Ctl<TDocumentPage>(f, "DocumentPage")->GalleryTab());
        QTRY_VERIFY(grid->isVisible() && grid->IsCellCached(0));
        const QImage englishCell = grid->grab(grid->CellRect(0)).toImage();

        tabs->setCurrentWidget(Ctl<TDocumentPage>(f, "DocumentPage")->MetadataTab());
        QTRY_VERIFY(combo->isVisible());
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down); // the user's choice: the next entry
        QCOMPARE(combo->currentText(), QStringLiteral("de"));
        QTRY_VERIFY(detail->toPlainText().contains("val DE"));
        QVERIFY(!detail->toPlainText().contains("VAL EN"));
        QVERIFY(basic->toPlainText().contains("Testbuch"));
        QCOMPARE(f.Document()->Info()._label, QStringLiteral("Testbuch"));
        QCOMPARE(f.Document()->Picture(0).pLabel, QStringLiteral("Vorderdeckel"));
        QCOMPARE(grid->FieldValue(0, "pLabel").toString(), QStringLiteral("Vorderdeckel"));
        QCOMPARE(f.Document()->Picture(1).pLabel, QStringLiteral("Page 2"));
        QCOMPARE(caption->text(), QStringLiteral("Vorderdeckel"));
        QCOMPARE(combo->currentText(), QStringLiteral("de"));

        // The cell is drawn again with the German label, not taken from the cache.
        tabs->setCurrentWidget(Ctl<TDocumentPage>(f, "DocumentPage")->GalleryTab());
        QTRY_VERIFY(grid->isVisible() && grid->IsCellCached(0));
        QVERIFY(grid->grab(grid->CellRect(0)).toImage() != englishCell);
    }

    // A document in one language has nothing to choose; the menu of the last
    // one goes with it, and a new open lists the new document's languages.
    void oneLanguageHidesTheMenu()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        auto* combo = w.Find<QComboBox>("ComboBoxLanguage");
        w.Open(w.Serve("/two.json", TwoLanguageManifest(w)));
        QVERIFY(!combo->isHidden());

        QByteArray one = w.images.Manifest(2);
        one.replace("\"label\":\"Page 1\"", "\"label\":{\"@value\":\"Front cover\",\"@language\":\"en\"}");
        w.Open(w.Serve("/one.json", one));
        QVERIFY(f.IsDocumentOpen());
        QCOMPARE(f.Document()->Languages(), QStringList{"en"});
        QVERIFY(combo->isHidden());

        // A failed open leaves no menu behind.
        w.Open(w.Serve("/two-again.json", TwoLanguageManifest(w)));
        QVERIFY(!combo->isHidden());
        // (its image service's information document is missing: the load fails)
        QByteArray broken = TwoLanguageManifest(w);
        broken = TImageServer::WithInfoDocument(broken);
        broken.replace("/iiif/page", "/nowhere/page");
        w.Open(w.Serve("/broken.json", broken));
        QVERIFY(!f.IsDocumentOpen());
        QVERIFY(combo->isHidden());
    }
};

FOLIANNE_TEST(TestLanguageMenu)
#include "tst_languagemenu.moc"
