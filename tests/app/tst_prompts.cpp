// Questions and messages never stack: one is up at a time, and what arrives
// while a question is up waits behind it, in order. The real dialogs are
// window-modal and open without an event loop of their own.
#include "AppFixture.h"
#include "TestWindow.h"
#include "app/CollectionPage.h"
#include "app/DialogForm.h"
#include "app/MainForm.h"
#include "iiif/DocumentInfo.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <httplib.h>
#include <condition_variable>
#include <mutex>

namespace {

// Waits until what was posted to the event loop before this call has been
// delivered: a marker posted now has run (a condition, not a time).
bool EverythingPostedDelivered()
{
    bool delivered = false;
    QTimer::singleShot(0, qApp, [&delivered] { delivered = true; });
    return QTest::qWaitFor([&delivered] { return delivered; }, 5000);
}

const QString kShut = QStringLiteral("Shut Folianne down?");
const QString kSave = QStringLiteral("Collection is changed. Do you want save it?");
const QString kRemove = QStringLiteral("Are you sure to remove selected document?");
const QString kMismatch = QStringLiteral("The URL in the address row does not match the URL of the current document. "
                                         "Should I open the URL in address row first? ");

// A route that answers 404 once the test lets it go (and at most after 60 s).
class THeld404 {
public:
    ~THeld404() { Release(); } // before the server it belongs to stops
    void Release()
    {
        std::lock_guard<std::mutex> lock(*FMutex);
        *FReleased = true;
        FGo->notify_all();
    }
    TTestServer::Handler Handler() const
    {
        return [mutex = FMutex, go = FGo, released = FReleased](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(*mutex);
            go->wait_for(lock, std::chrono::seconds(60), [&] { return *released; });
            res.status = 404;
            res.set_content("no such manifest", "text/plain");
        };
    }

private:
    std::shared_ptr<std::mutex> FMutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> FGo = std::make_shared<std::condition_variable>();
    std::shared_ptr<bool> FReleased = std::make_shared<bool>(false);
};

// The message boxes of the real prompt that are on the screen.
int VisibleBoxes(const QWidget& form)
{
    int n = 0;
    for (const QMessageBox* box : form.findChildren<QMessageBox*>())
        n += box->isVisible() ? 1 : 0;
    return n;
}

} // namespace

class TestPrompts : public QObject {
    Q_OBJECT

private slots:
    // A report that arrives while a question is up waits for its answer: the
    // question stays up as it was asked, and Cancel keeps what it guards.
    void reportWaitsForTheQuestion_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("report"); // "notify" or "message"
        for (const char* question : {"close", "sign-out", "remove", "mismatch"})
            for (const char* report : {"notify", "message"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(question, report))) << question << report;
    }
    void reportWaitsForTheQuestion()
    {
        QFETCH(QString, question);
        QFETCH(QString, report);
        TTestWindow w(false, true);
        TMainForm& f = *w.form;
        QString text;
        if (question == "close") {
            text = kShut;
        } else {
            QVERIFY(w.SignIn());
            if (question == "sign-out") {
                text = kSave;
                Ctl<TCollectionPage>(f, "CollectionPage")->SetChanged(true);
            } else if (question == "remove") {
                text = kRemove;
                CurrentDocumentInfo info;
                info._label = QStringLiteral("Kept");
                QVERIFY(Ctl<TCollectionPage>(f, "CollectionPage")->AddDocument(info, w.fx.server.Url("/kept.json")));
                Ctl<QListWidget>(f, "ListViewCollection")->setCurrentRow(0);
                Ctl<TCollectionPage>(f, "CollectionPage")->SetChanged(false);
            } else {
                text = kMismatch;
                w.Open(w.Serve("/open.json", w.images.Manifest(1)));
                QVERIFY(f.IsDocumentOpen());
                w.Find<QLineEdit>("Edit_DocUrl")->setText(w.Serve("/typed.json", w.images.Manifest(1)));
            }
        }
        QVERIFY(WaitIdle(f));
        w.prompt.Clear();
        w.prompt.SetHolding(true);

        if (question == "close")
            QVERIFY(!f.close()); // the question is up: the window waits for it
        else if (question == "sign-out")
            Ctl<QToolButton>(f, "SpeedButtonLogout")->click();
        else if (question == "remove")
            Ctl<TCollectionPage>(f, "CollectionPage")->ActionDeleteItemFromCollectionExecute();
        else
            Ctl<QAction>(f, "ActionAddUrlToCollection")->trigger();
        // Sign-out asks its choice: Save, Keep for later (the default), Discard.
        const QString up = question == "sign-out" ? "choice: " + text + " [Save|*Keep for later|Discard]"
                                                  : "question: " + text;
        QCOMPARE(w.prompt.Up(), up);

        const QString reported = report == "notify" ? QStringLiteral("notify: Invalid URL.")
                                                    : QStringLiteral("message: Connection lost.");
        if (report == "notify")
            Prompt().Notify(QStringLiteral("Invalid URL."));
        else
            Prompt().ShowMessage(QStringLiteral("Connection lost."));
        QVERIFY(EverythingPostedDelivered()); // nothing of it reaches the question
        QCOMPARE(w.prompt.Up(), up);
        QCOMPARE(w.prompt.Shown(), QStringList{up});
        QCOMPARE(w.prompt.Log(), (QStringList{up, reported}));

        // Cancel (the choice's close box): the report comes next, and the
        // question's Cancel did what it does: all stays as it was.
        w.prompt.Answer(false);
        QTRY_COMPARE(w.prompt.Up(), reported);
        QCOMPARE(w.prompt.Shown(), (QStringList{up, reported}));
        QVERIFY(f.isVisible());
        QCOMPARE(f.IsUserLoged(), question != "close");
        QCOMPARE(Ctl<TCollectionPage>(f, "CollectionPage")->Changed(), question == "sign-out");
        if (question == "remove")
            QCOMPARE(Ctl<QListWidget>(f, "ListViewCollection")->count(), 1);
        if (question == "mismatch")
            QCOMPARE(f.Document()->currentDocumentUrl(), w.fx.server.Url("/open.json"));
        w.prompt.Answer(true);
        QTRY_VERIFY(w.prompt.Idle());
        QCOMPARE(w.prompt.Log().size(), 2);
        QVERIFY(f.isVisible());
    }

    // The real choice window: window-modal, opened without an event loop of
    // its own, its default button focused and pressed by Enter; Esc and the
    // close box choose nothing (-1).
    void choiceWindow_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("chosen");
        QTest::newRow("Enter") << "enter" << 1;
        QTest::newRow("Esc") << "esc" << -1;
        QTest::newRow("close box") << "close" << -1;
        QTest::newRow("click the third") << "click2" << 2;
        QTest::newRow("click the first") << "click0" << 0;
    }
    void choiceWindow()
    {
        QFETCH(QString, action);
        QFETCH(int, chosen);
        TAppFixture fx;
        TMainForm form; // its own prompt: the real dialogs
        form.CreateCompanions();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(WaitStartup(form));
        QList<int> answers;
        Prompt().Choose(kSave, {"Save", "Keep for later", "Discard"}, 1, &form, [&answers](int i) { answers << i; });
        QDialog* box = nullptr;
        QTRY_VERIFY((box = form.findChild<QDialog*>("ChoiceBox")) && box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(Ctl<QLabel>(*box, "ChoiceText")->text(), kSave);
        QStringList texts;
        for (int i = 0; i < 3; ++i)
            texts << Ctl<QPushButton>(*box, qPrintable(QStringLiteral("ChoiceButton%1").arg(i)))->text();
        QCOMPARE(texts, (QStringList{"Save", "Keep for later", "Discard"}));
        QPushButton* keep = Ctl<QPushButton>(*box, "ChoiceButton1");
        QVERIFY(keep->isDefault());
        QTRY_COMPARE(box->focusWidget(), keep);
        QVERIFY(answers.isEmpty());
        if (action == "enter")
            QTest::keyClick(box, Qt::Key_Return);
        else if (action == "esc")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (action == "close")
            box->close();
        else
            Ctl<QPushButton>(*box, qPrintable(QStringLiteral("ChoiceButton") + action.back()))->click();
        QTRY_COMPARE(answers, QList<int>{chosen});
        QVERIFY(EverythingPostedDelivered());
        QCOMPARE(answers, QList<int>{chosen});
    }

    // The real dialogs: typing an address whose server answers 404 late, then
    // closing. The shut-down question stays as it is when the 404 arrives; its
    // Cancel keeps the window, and the 404's notice follows in the window of its own.
    void closeQuestionOutlastsALate404()
    {
        TAppFixture fx;
        THeld404 held;
        fx.server.Handle("/late.json", held.Handler());
        TMainForm form; // its own prompt: the real dialogs
        form.CreateCompanions();
        form.resize(1156, 636);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(WaitStartup(form));
        TDialogForm* dialog = Ctl<TDialogForm>(form, "DialogForm");
        QVERIFY(dialog);

        Ctl<QLineEdit>(form, "Edit_DocUrl")->setText(fx.server.Url("/late.json"));
        form.ButtonDocOpenClick();
        QTRY_COMPARE(fx.server.Hits("/late.json"), 1);

        QVERIFY(!form.close()); // returns with the question up
        QVERIFY(!form.close()); // asked again meanwhile: still the one question
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->Msg->text(), kShut);
        QVERIFY(dialog->ButtonCancel->isVisible());
        QCOMPARE(dialog->focusWidget(), dialog->ButtonCancel);

        held.Release();
        QTRY_COMPARE(form.Opening().Stage(), TOpenStage::None); // the 404 has been taken
        QVERIFY(EverythingPostedDelivered());
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->Msg->text(), kShut);
        QVERIFY(dialog->ButtonCancel->isVisible());
        QCOMPARE(dialog->focusWidget(), dialog->ButtonCancel);
        QCOMPARE(VisibleBoxes(form), 0);

        QTest::mouseClick(dialog->ButtonCancel, Qt::LeftButton);
        // The notice comes next, in the same window refilled: OK only, and focused.
        QTRY_VERIFY(dialog->isVisible() && dialog->Msg->text().startsWith("Invalid URL."));
        QVERIFY(dialog->ButtonCancel->isHidden());
        QCOMPARE(dialog->focusWidget(), dialog->ButtonOK);
        QVERIFY(form.isVisible());
        QTest::mouseClick(dialog->ButtonOK, Qt::LeftButton);
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(form.isVisible());

        // Asked again and answered OK, the window closes.
        QVERIFY(!form.close());
        QTRY_VERIFY(dialog->isVisible() && dialog->Msg->text() == kShut);
        QTest::mouseClick(dialog->ButtonOK, Qt::LeftButton);
        QTRY_VERIFY(form.isHidden());
        QVERIFY(!dialog->isVisible());
    }

    // A message box of the real prompt waits for the question window as well,
    // and a question waits for a message box.
    void realMessageBoxesWaitTheirTurn()
    {
        TAppFixture fx;
        TMainForm form;
        form.CreateCompanions();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(WaitStartup(form));
        TDialogForm* dialog = Ctl<TDialogForm>(form, "DialogForm");

        QVERIFY(!form.close());
        QTRY_VERIFY(dialog->isVisible());
        Prompt().ShowMessage(QStringLiteral("Connection lost."));
        QVERIFY(EverythingPostedDelivered());
        QCOMPARE(VisibleBoxes(form), 0);
        QCOMPARE(dialog->Msg->text(), kShut);
        QTest::mouseClick(dialog->ButtonCancel, Qt::LeftButton);
        QTRY_COMPARE(VisibleBoxes(form), 1);
        auto* box = form.findChild<QMessageBox*>("PromptBox");
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Connection lost."));
        QCOMPARE(box->windowModality(), Qt::WindowModal);

        // The close asked meanwhile waits behind the message box.
        QVERIFY(!form.close());
        QVERIFY(EverythingPostedDelivered());
        QVERIFY(!dialog->isVisible());
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(dialog->isVisible() && dialog->Msg->text() == kShut);
        QTest::mouseClick(dialog->ButtonOK, Qt::LeftButton);
        QTRY_VERIFY(form.isHidden());
    }

    // A prompt that comes while the about box is up waits until it is closed:
    // nothing opens over the box, and the prompt follows it.
    void promptWaitsForTheAboutBox_data()
    {
        QTest::addColumn<bool>("question");
        QTest::newRow("message") << false;
        QTest::newRow("shut-down question") << true;
    }
    void promptWaitsForTheAboutBox()
    {
        QFETCH(bool, question);
        TAppFixture fx;
        TMainForm form; // its own prompt: the real dialogs
        form.CreateCompanions();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(WaitStartup(form));
        TDialogForm* dialog = Ctl<TDialogForm>(form, "DialogForm");
        TAboutBoxForm* about = Ctl<TAboutBoxForm>(form, "AboutBoxForm");

        Ctl<QToolButton>(form, "SpeedButtonAbout")->click();
        QVERIFY(about->isVisible());
        if (question)
            QVERIFY(!form.close());
        else
            Prompt().ShowMessage(QStringLiteral("Connection lost."));
        QVERIFY(EverythingPostedDelivered());
        QVERIFY(about->isVisible());
        QCOMPARE(VisibleBoxes(form), 0);
        QVERIFY(!dialog->isVisible());

        about->Button1->click();
        if (question) {
            QTRY_VERIFY(dialog->isVisible() && dialog->Msg->text() == kShut);
            QTest::mouseClick(dialog->ButtonOK, Qt::LeftButton);
            QTRY_VERIFY(form.isHidden());
        } else {
            QTRY_COMPARE(VisibleBoxes(form), 1);
            auto* box = form.findChild<QMessageBox*>("PromptBox");
            QVERIFY(box);
            QCOMPARE(box->text(), QString("Connection lost."));
            box->button(QMessageBox::Ok)->click();
            QTRY_COMPARE(VisibleBoxes(form), 0);
            QVERIFY(form.isVisible());
        }
        QVERIFY(!about->isVisible());
    }

    // What the window asked goes with it: closed, the prompts waiting behind
    // the close's question are dropped; destroyed, nothing of it is answered.
    void queuedPromptsGoWithTheWindow()
    {
        {
            TTestWindow w(false, true);
            QVERIFY(w.SignIn());
            QVERIFY(WaitIdle(*w.form));
            w.prompt.Clear();
            w.prompt.SetHolding(true);
            QVERIFY(!w.form->close());
            w.Find<QAction>("ActionDeleteItemFromCollection")->trigger();
            Prompt().Notify(QStringLiteral("Invalid URL."));
            QCOMPARE(w.prompt.Up(), "question: " + kShut);
            w.prompt.Answer(true);
            QTRY_VERIFY(w.form->isHidden());
            QVERIFY(w.prompt.Idle());
            QCOMPARE(w.prompt.Shown(), QStringList{"question: " + kShut});
        }

        // Destroyed with its questions waiting: their answers never run.
        TTestWindow v(false, true);
        QVERIFY(v.SignIn());
        QVERIFY(WaitIdle(*v.form));
        v.prompt.SetHolding(true);
        Ctl<TCollectionPage>(v.form, "CollectionPage")->SetChanged(true);
        Prompt().ShowMessage(QStringLiteral("first"));
        Ctl<QToolButton>(v.form, "SpeedButtonLogout")->click();
        v.Find<QAction>("ActionDeleteItemFromCollection")->trigger();
        QCOMPARE(v.prompt.Up(), QString("message: first"));
        v.form.reset();
        v.prompt.Answer(true);
        QTRY_VERIFY(v.prompt.Idle());
        QCOMPARE(v.prompt.Shown().last(), QString("message: first"));
    }
};

FOLIANNE_TEST(TestPrompts)
#include "tst_prompts.moc"
