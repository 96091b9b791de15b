// Renders the main window in its main states; with FOLIANNE_SCREENSHOT_DIR set
// the pictures are saved there for people to look at.
#include "AppFixture.h"
#include "app/DialogForm.h"
#include "app/MainForm.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

class TestScreens : public QObject {
    Q_OBJECT

    static void Save(QWidget* w, const QString& name)
    {
        const QImage shot = w->grab().toImage();
        QVERIFY(!shot.isNull());
        const QByteArray dir = qgetenv("FOLIANNE_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(shot.save(QString::fromLocal8Bit(dir) + "/" + name + ".png"));
    }

private slots:
    void mainStates()
    {
        TAppFixture fx;
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.CreateCompanions();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(WaitStartup(form));
        QCOMPARE(form.size(), QSize(1156, 636));
        Save(&form, "1-news-at-start");

        form.SpeedButton10Click();
        Save(&form, "2-side-menu-collapsed");
        form.SpeedButton10Click();

        form.ShowLoader(true);
        form.LoaderLabel->setText("Validation ...");
        Save(&form, "3-busy-overlay");
        // The overlay's white box sits in the middle of the window.
        const QImage shot = form.grab().toImage();
        const QPoint centre = form.LayoutDefault->geometry().center();
        QVERIFY(qGray(shot.pixel(centre.x() - 200, centre.y() - 60)) > 200);
        form.ShowLoader(false);

        form.DialogForm->SetOkOnly(false);
        form.DialogForm->Msg->setText("Shut Folianne down?");
        form.DialogForm->show();
        Save(form.DialogForm, "4-dialog");
        form.DialogForm->hide();

        form.AboutBoxForm->LabelAboutVersion->setText(TMainForm::VersionText);
        form.AboutBoxForm->show();
        Save(form.AboutBoxForm, "5-about-box");
        form.AboutBoxForm->hide();
    }
};

FOLIANNE_TEST(TestScreens)
#include "tst_screens.moc"
