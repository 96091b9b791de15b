// The picture table as the gallery grid's records: the grid reads the rows'
// fields through it and follows the table as it changes.
#include "app/PicturesDataSource.h"
#include "iiif/PictureTable.h"
#include "support/TestMain.h"
#include "viewer/LayoutGrid.h"

#include <QTest>

class TestPicturesDataSource : public QObject {
    Q_OBJECT
private slots:
    void picturesDataSource()
    {
        TPictures table;
        for (int i = 0; i < 3; ++i)
            table.Append({i, QStringLiteral("loc%1").arg(i), QStringLiteral("Page %1").arg(i + 1),
                          QStringLiteral("res%1").arg(i), i == 2, false, 0, QString()});
        TPicturesDataSource source(table);
        TwwLayoutGrid grid;
        grid.resize(400, 300);
        grid.SetRowCount(1);
        grid.SetColumnCount(2);
        grid.SetDataSource(&source);
        QCOMPARE(grid.RecordCount(), 3);
        QCOMPARE(grid.MaxTopRecNo(), 1);
        QCOMPARE(grid.FieldValue(1, QStringLiteral("ID")), QVariant(1));
        QCOMPARE(grid.FieldValue(1, QStringLiteral("plabel")), QVariant(QStringLiteral("Page 2")));
        QCOMPARE(grid.FieldValue(2, QStringLiteral("DumbImg")), QVariant(true));
        QVERIFY(!grid.FieldValue(3, QStringLiteral("ID")).isValid());
        QVERIFY(!grid.FieldValue(0, QStringLiteral("Nothing")).isValid());

        // The grid follows the table: emptied, the position and selection reset.
        grid.SetTopRecNo(1);
        table.EmptyTable();
        QCOMPARE(grid.RecordCount(), 0);
        grid.RefreshGrid();
        QCOMPARE(grid.TopRecNo(), 0);
        QCOMPARE(grid.ItemIndex(), -1);
    }
};

FOLIANNE_TEST(TestPicturesDataSource)
#include "tst_picturesdatasource.moc"
