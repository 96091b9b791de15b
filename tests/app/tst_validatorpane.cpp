// The validator pane: it takes any number of lines at once without holding
// the window up, gives every line back, and copies the selected ones.
#include "app/ValidatorPane.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>

// The bound of handing the lines over and painting them; a debug build under
// the sanitizers runs several times slower.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr qint64 kPaintBoundMs = 50;
#else
constexpr qint64 kPaintBoundMs = 500;
#endif

class TestValidatorPane : public QObject {
    Q_OBJECT

private slots:
    // 300,000 lines (a manifest of 100,000 canvases): handing them over,
    // laying them out and painting the pane, at the top and at the bottom,
    // each take less than 50 ms (kPaintBoundMs).
    void manyLines()
    {
        static constexpr char16_t kWidth[] = u"Missing dimensions in the canvas property. - width Canvas number:  ";
        TValidatorMessages messages;
        messages.Add(msgInfo, 4, QStringLiteral("Canvas found."));
        for (quint32 i = 0; i + 1 < 300000; ++i)
            messages.AddNumbered(msgWarning, 2, kWidth, i);

        TValidatorPane pane;
        pane.resize(900, 115);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));

        QElapsedTimer timer;
        timer.start();
        pane.SetMessages(messages);
        pane.repaint(); // lays the lines out and paints the first ones
        const qint64 shown = timer.elapsed();
        timer.restart();
        pane.scrollToBottom();
        pane.repaint();
        const qint64 bottom = timer.elapsed();
        QVERIFY2(shown < kPaintBoundMs && bottom < kPaintBoundMs, qPrintable(QStringLiteral("%1 ms, %2 ms").arg(shown).arg(bottom)));
        QCOMPARE(pane.verticalScrollBar()->value(), pane.verticalScrollBar()->maximum());
        QVERIFY(pane.verticalScrollBar()->maximum() > 0);

        const QStringList lines = pane.Text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 300000);
        QCOMPARE(lines.first(), QStringLiteral("INFO:  Canvas found."));
        QCOMPARE(lines.last(), QStringLiteral("WARNING:  Missing dimensions in the canvas property. - width "
                                              "Canvas number:  299998"));
        QCOMPARE(pane.LineCount(), 300000);
    }

    // Ctrl+C copies the selected lines in their order; lines added to the
    // pane's own are plain text.
    void copySelected()
    {
        TValidatorMessages messages;
        messages.Add(msgInfo, 2, QStringLiteral("Manifest is declared."));
        messages.AddNumbered(msgWarning, 1, u"Missing label. Canvas number:  ", 0);
        messages.AddNumbered(msgWarning, 1, u"Missing label. Canvas number:  ", 1);
        messages.Add(msgFatalError, 3, QStringLiteral("Cannot read manifest."));
        TValidatorPane pane;
        pane.SetMessages(messages);
        pane.AppendLine(QStringLiteral("INFO: Will use detected thumbnails."));
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));

        QModelIndex row = pane.model()->index(4, 0);
        pane.selectionModel()->select(row, QItemSelectionModel::Select);
        row = pane.model()->index(1, 0);
        pane.selectionModel()->select(row, QItemSelectionModel::Select);
        pane.selectionModel()->select(pane.model()->index(2, 0), QItemSelectionModel::Select);
        pane.setFocus();
        QApplication::clipboard()->clear();
        QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("WARNING:  Missing label. Canvas number:  0\n"
                                "WARNING:  Missing label. Canvas number:  1\n"
                                "INFO: Will use detected thumbnails."));
        QCOMPARE(pane.Text().count(QLatin1Char('\n')), 4);

        pane.SetLines({QStringLiteral("HTTP 404 Not Found: x")});
        QCOMPARE(pane.Text(), QStringLiteral("HTTP 404 Not Found: x"));
        QCOMPARE(pane.objectName(), QStringLiteral("MemoValidator"));
    }
};

FOLIANNE_TEST(TestValidatorPane)
#include "tst_validatorpane.moc"
