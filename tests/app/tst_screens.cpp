// Renders the main window in its main states; with FOLIANNE_SCREENSHOT_DIR set
// the pictures are saved there for people to look at.
#include "AppFixture.h"
#include "Controls.h"
#include "HeldAnswer.h"
#include "app/DialogForm.h"
#include "app/MainForm.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

// Drives one main window through five states in order and grabs each one; every grab must give an
// image, and the overlay step also checks a pixel, so the test asserts even when no picture is
// written.
class TestScreens : public QObject {
    Q_OBJECT

    static void Save(QWidget* w, const QString& name)
    {
        // An empty grab fails the test; the PNG, named by the given name plus .png, is written
        // only when FOLIANNE_SCREENSHOT_DIR is set and not empty.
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
        // The held route keeps the reply to /held.json back, so the open stays at its Validation
        // stage while the overlay is grabbed; Cancel ends it later.
        THold held;
        held.Serve(fx.server, "/held.json", "{}");
        TScriptedPrompt prompt;
        prompt.SetDefaultAnswer(true);
        TMainForm form(&prompt);
        form.CreateCompanions();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(WaitStartup(form));
        QCOMPARE(form.size(), QSize(1156, 636));
        Save(&form, "1-news-at-start");

        // Clicked twice: once to collapse the side menu for its picture, and again to bring the
        // menu back before the next state.
        Ctl<QToolButton>(form, "SpeedButton10")->click();
        Save(&form, "2-side-menu-collapsed");
        Ctl<QToolButton>(form, "SpeedButton10")->click();

        QTRY_VERIFY(form.StartupDone());
        // An open waits for its answer behind the overlay.
        Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(fx.server.Url("/held.json"));
        Ctl<QPushButton>(form, "ButtonDocOpen")->click();
        QTRY_VERIFY(held.Holding());
        QCOMPARE(Ctl<QLabel>(form, "LoaderLabel")->text(), QString("Validation ..."));
        Save(&form, "3-busy-overlay");
        // The overlay's white box sits in the middle of the window.
        const QImage shot = form.grab().toImage();
        const QPoint centre = Ctl<QWidget>(form, "LayoutDefault")->geometry().center();
        // The sample point lies 200 left of and 60 above the centre of LayoutDefault; a gray level
        // above 200 means almost white.
        QVERIFY(qGray(shot.pixel(centre.x() - 200, centre.y() - 60)) > 200);
        Ctl<QPushButton>(form, "ButtonLoaderCancel")->click();
        QTRY_VERIFY(form.Opening().Stage() == TOpenStage::None);

        // The dialog is filled and shown directly with both buttons, so its picture needs no
        // running question; it is hidden again before the about box.
        Ctl<TDialogForm>(form, "DialogForm")->SetOkOnly(false);
        Ctl<TDialogForm>(form, "DialogForm")->Msg->setText("Shut Folianne down?");
        Ctl<TDialogForm>(form, "DialogForm")->show();
        Save(Ctl<TDialogForm>(form, "DialogForm"), "4-dialog");
        Ctl<TDialogForm>(form, "DialogForm")->hide();

        Ctl<TAboutBoxForm>(form, "AboutBoxForm")->LabelAboutVersion->setText(TMainForm::VersionText);
        Ctl<TAboutBoxForm>(form, "AboutBoxForm")->show();
        Save(Ctl<TAboutBoxForm>(form, "AboutBoxForm"), "5-about-box");
        Ctl<TAboutBoxForm>(form, "AboutBoxForm")->hide();
    }
};

FOLIANNE_TEST(TestScreens)
#include "tst_screens.moc"
