#pragma once
// The news page: the service's recent posts, each with its date, title,
// summary (without markup) and a height marker, under a toolbar that browses
// the list (and refreshes it, hidden); a double click opens the post in the
// system browser.
#include <QMap>
#include <QPixmap>
#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QToolButton;
class TDlbRestClient;

class TNewsPage : public QWidget {
    Q_OBJECT
public:
    // Posts asked of the service at a time.
    static constexpr int newsItemLimit = 10;

    explicit TNewsPage(QWidget* parent = nullptr);

    // The service client the posts are read through; without one, RequestNews does nothing.
    void SetServiceClient(TDlbRestClient* client) { FClient = client; }
    // Asks the service for its recent posts; the list is filled when they arrive.
    void RequestNews();

    // Lays every item out for the list's present width.
    void LayoutNewsItems();
    // The marker for an item H high in a strip W wide. One marker per whole
    // height, made once and kept for the page's life: every item of that
    // height shares it, whatever the width asked later.
    QPixmap HeightMarkerBitmap(double H, double W);

    void ListViewNewsDblClick(); // opens the selected post
    void SpeedButton1Click();    // browse down
    void SpeedButton7Click();    // browse up
    void SpeedButton6Click();    // refresh

signals:
    // A reply has filled the list with every post it held.
    void newsArrived();
    // A line for the status bar.
    void statusMessage(const QString& text);

private:
    void OnContentGet();
    void ListViewNewsUpdateObjects(QListWidgetItem* item);

    TDlbRestClient* FClient = nullptr;
    QListWidget* ListViewNews = nullptr;
    QToolButton* SpeedButton7 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton6 = nullptr;
    QMap<int, QPixmap> FBitmaps; // height markers by height
};
