#pragma once
// TImageApiPage: the "IIIF Klient" page of the document detail area. The user
// composes an IIIF Image API request for a picture from the request parts on
// the page's tabs, sends it, and sees the answer in the page's viewer.
//
// EditUrl holds the last request, which is also the base of the next one: a
// part set once stays in the URL until another entry replaces it. A picture
// without an image service is shown as it is, and nothing can be composed for
// it.
//
// A request runs without waiting: the page shows the answer when it comes
// (decoded off the window's thread), and a newer request replaces the one
// under way. A server's answer that is not a picture (another status than
// 200, bytes that are no image) is told to the user; only a request that got
// no answer at all means the connection is lost.
#include "document/OffThread.h"
#include "iiif/ImageRequest.h"

#include <QWidget>
#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TImageViewerTarnix;
class TTransfer;

class TImageApiPage : public QWidget {
    Q_OBJECT
public:
    explicit TImageApiPage(QWidget* parent = nullptr);
    ~TImageApiPage() override;

    // Composes the request from EditUrl and the controls, shows it in EditUrl
    // and requests it; the answer is shown when it comes (see the top).
    void Button1Click();
    // Shows a picture at full size. apiVersion: the Image API version of the
    // picture's image service (2 or 3), 0 for a plain image without one. With
    // a service, the URL with its size part set to the whole image ("full",
    // "max" for version 3) goes into EditUrl and is requested as by
    // Button1Click; without one, the plain image is requested as it is.
    // picture: the document's row the page is opened for (Picture()).
    void ShowPicture(const QString& iURL, int apiVersion = 2, int picture = -1);
    // The row of the picture the page was last opened for; -1 when none.
    int Picture() const { return FPicture; }
    // The page belongs to no picture any more: the request under way ends,
    // the address, the picture and the status go, and every control is back
    // at its default (as at start).
    void Reset();
    // The base of the next request (the full view sets it to the image it
    // shows) and the version its service speaks, which the page shows.
    void SetBaseUrl(const QString& url, int apiVersion = 2);
    int ApiVersion() const { return FApiVersion; }
    // The request parts as the controls set them.
    ImageRequest Choices() const;
    // A request is under way.
    bool Loading() const;
    // The outcome of the last request, as the page's status line tells it.
    QString StatusText() const;
    // Ends the request under way; nothing of it is shown.
    void Cancel();

    // Called with true when a request got no answer at all (the owner enters
    // its offline state).
    std::function<void(bool)> OnNoInternetConnection;
    // Called with the message for a server's answer that is not a picture.
    std::function<void(const QString&)> OnMessage;

    QLineEdit* EditUrl = nullptr;
    TImageViewerTarnix* ImageViewerIIIFclient = nullptr;
    QTabWidget* TabControl2 = nullptr;
    QWidget* TabItem1 = nullptr; // "Velikost"
    QWidget* TabItem2 = nullptr; // "Výřez"
    QWidget* TabItem3 = nullptr; // "Rotace/Převrácení"
    QWidget* TabItem6 = nullptr; // "Kvalita/Formát"
    QComboBox* ComboBoxImageSize = nullptr;
    QSpinBox* SpinBoxWidh = nullptr;
    QSpinBox* SpinBoxHeight = nullptr;
    QSpinBox* SpinBoxPct = nullptr;
    QComboBox* ComboBoxImageRegion = nullptr;
    QSpinBox* SpinBoxRegionX = nullptr;
    QSpinBox* SpinBoxRegionY = nullptr;
    QSpinBox* SpinBoxRegionW = nullptr;
    QSpinBox* SpinBoxRegionH = nullptr;
    QSpinBox* SpinBoxRotationAngle = nullptr;
    QCheckBox* CheckBoxFlip = nullptr;
    QGroupBox* GroupBoxQuality = nullptr; // "Zobrazení"
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QRadioButton* RadioButton4 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* LabelRequestStatus = nullptr; // the outcome of the last request
    QLabel* LabelImageApiVersion = nullptr; // which Image API the picture's service speaks

private:
    void BuildSizePage();
    void BuildRegionPage();
    void BuildRotationPage();
    void BuildQualityPage();
    // Requests url and shows the answer in the viewer (see the top).
    void LoadPicture(const QString& url);
    void OnAnswer(TTransfer* transfer, const QString& url);
    void OnDecoded(const QImage& image, const QString& url);
    void SetStatus(const QString& text);
    void Tell(const QString& message);
    void SetService(int apiVersion);

    QButtonGroup* FQualityGroup = nullptr;
    std::unique_ptr<TTransfer> FTransfer;
    TOffThread FDecodes{this}; // Cancel drops a decode under way
    bool FDecoding = false;
    int FApiVersion = 2;
    int FPicture = -1;
};
